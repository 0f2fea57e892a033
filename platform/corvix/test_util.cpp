#include "platform/corvix/test_util.h"

#include "platform/corvix/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TempRoot::TempRoot()
{
    char tmpl[] = "/tmp/corvix-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp");
    dir = tmpl;
    std::filesystem::create_directories(dir + "/tmp");
    std::filesystem::create_directories(dir + "/mnt/mtd");
    ::setenv("NK_ROOT", dir.c_str(), 1);
    ::setenv("CORVIX_REMOTE_ADDR", "127.0.0.1", 1);
    ::setenv("CORVIX_REMOTE_PORT", "0", 1);
}

TempRoot::~TempRoot()
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void TempRoot::write(const char* device_path, const std::string& text) const
{
    std::ofstream(path(device_path)) << text;
}

int connect_unix(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_tcp(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_bytes(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

namespace {
int remaining_ms(std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
} // namespace

bool recv_exact(int fd, void* data, size_t len, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char* p = static_cast<char*>(data);
    while (len > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, remaining_ms(end)) <= 0)
            return false;
        const ssize_t n = ::recv(fd, p, len, 0);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool closed_by_peer(int fd, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, remaining_ms(end)) <= 0)
            return false;
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
        // Data before the close (a refusal frame) is read past.
    }
}

std::vector<char> make_frame(size_t len, uint32_t length_word, int cls, int type, int seed)
{
    std::vector<char> f(len);
    for (size_t i = 0; i < len; ++i)
        f[i] = static_cast<char>(seed * 31 + static_cast<int>(i) * 7);
    const uint32_t words[3] = {static_cast<uint32_t>(cls), length_word, static_cast<uint32_t>(type)};
    std::memcpy(f.data() + 4, words, std::min(sizeof words, len > 4 ? len - 4 : 0));
    return f;
}

Response response_for(const char* user, const std::string& password, const uint8_t* nonce)
{
    Response r{};
    r.hdr.msg_class = CX_REMOTE_CLASS_LOGIN;
    r.hdr.total_len = sizeof r;
    r.hdr.msg_type = CX_LOGIN_RESPONSE;
    std::snprintf(r.user, sizeof r.user, "%s", user);
    cx_client_login_mac(password, nonce, CX_LOGIN_NONCE_LEN, r.mac);
    return r;
}
