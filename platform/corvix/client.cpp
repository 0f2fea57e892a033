#include "platform/corvix/client.h"

#include "platform/corvix.h"
#include "platform/corvix/login.h"
#include "platform/corvix/root_path.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

int connect_to(int family, const sockaddr* addr, socklen_t len)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, addr, len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool recv_exact(int fd, char* p, size_t len, std::chrono::steady_clock::time_point end)
{
    while (len > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t n = ::recv(fd, p, len, 0);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int cx_client_local_connect()
{
    return cx_client_local_connect_at(cx_root_path("/tmp/corvix_local.sock"));
}

int cx_client_local_connect_at(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return connect_to(AF_UNIX, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

void cx_client_login_mac(const std::string& password, const uint8_t* nonce, size_t nonce_len, uint8_t mac[32])
{
    cx_hmac_sha256(password, nonce, nonce_len, mac);
}

bool cx_client_send(int fd, const void* data, size_t len)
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

bool cx_client_recv_frame(int fd, size_t header_len, size_t max_len, std::vector<char>* frame, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    frame->assign(header_len, 0);
    if (!recv_exact(fd, frame->data(), header_len, end))
        return false;
    uint32_t len;
    std::memcpy(&len, frame->data() + 8, sizeof len);
    if (len < header_len || len > max_len)
        return false;
    frame->resize(len);
    return recv_exact(fd, frame->data() + header_len, len - header_len, end);
}

bool cx_client_login(int fd, const std::string& user, const std::string& password, bool* refused)
{
    if (refused != nullptr)
        *refused = false;
    if (user.size() >= CX_LOGIN_USER_LEN)
        return false;
    std::vector<char> f;
    cx_remote_hdr h;
    // A refused address may wait for its challenge: up to the longest delay.
    if (!cx_client_recv_frame(fd, CX_REMOTE_HDR_LEN, CX_REMOTE_HDR_LEN + CX_LOGIN_NONCE_LEN, &f, 20000) ||
        f.size() != CX_REMOTE_HDR_LEN + CX_LOGIN_NONCE_LEN ||
        (std::memcpy(&h, f.data(), sizeof h), h.msg_class != CX_REMOTE_CLASS_LOGIN) ||
        h.msg_type != CX_LOGIN_CHALLENGE)
        return false;
    struct {
        cx_remote_hdr hdr;
        char user[CX_LOGIN_USER_LEN];
        uint8_t mac[CX_LOGIN_MAC_LEN];
    } answer{};
    static_assert(sizeof answer == 152, "login answer");
    answer.hdr.msg_class = CX_REMOTE_CLASS_LOGIN;
    answer.hdr.total_len = sizeof answer;
    answer.hdr.msg_type = CX_LOGIN_RESPONSE;
    std::memcpy(answer.user, user.c_str(), user.size());
    cx_client_login_mac(password, reinterpret_cast<const uint8_t*>(f.data() + CX_REMOTE_HDR_LEN),
                        CX_LOGIN_NONCE_LEN, answer.mac);
    if (!cx_client_send(fd, &answer, sizeof answer) ||
        !cx_client_recv_frame(fd, CX_REMOTE_HDR_LEN, CX_REMOTE_HDR_LEN, &f))
        return false;
    std::memcpy(&h, f.data(), sizeof h);
    if (h.msg_class != CX_REMOTE_CLASS_LOGIN || h.msg_type != CX_LOGIN_RESULT || h.status != 5) {
        if (refused != nullptr)
            *refused = h.status == 6;
        return false;
    }
    return true;
}

int cx_client_remote_login(const char* addr, int port, const std::string& user, const std::string& password,
                           bool* refused)
{
    if (refused != nullptr)
        *refused = false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, addr, &sa.sin_addr) != 1 || user.size() >= CX_LOGIN_USER_LEN)
        return -1;
    const int fd = connect_to(AF_INET, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (fd < 0)
        return -1;
    if (!cx_client_login(fd, user, password, refused)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
