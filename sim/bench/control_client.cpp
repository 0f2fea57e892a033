// Client of a keyboard's control socket: one request line, one reply line.
#include "sim/bench/control_client.h"
#include "sim/bench/unix_address.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::string error_reply(const std::string& text)
{
    std::string out = "{\"ok\":false,\"error\":\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out + "\"}";
}

// RAII for the descriptors of one request.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

std::string control_socket_path(const std::string& state_dir) { return state_dir + "/control.sock"; }

std::string control_request(const std::string& state_dir, const std::string& line, int timeout_ms)
{
    if (line.find('\n') != std::string::npos)
        return error_reply("request contains a newline");
    const std::string path = control_socket_path(state_dir);
    const UnixAddress addr(path);
    if (!addr.ok())
        return error_reply(state_dir + ": " + std::strerror(errno));
    Fd sock;
    sock.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0 || connect(sock.fd, addr.get(), addr.size()) != 0)
        return error_reply("cannot connect to " + path + ": " + std::strerror(errno));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto remaining = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(left.count() > 0 ? left.count() : 0);
    };
    const std::string request = line + "\n";
    size_t sent = 0;
    while (sent < request.size()) {
        pollfd p{sock.fd, POLLOUT, 0};
        if (poll(&p, 1, remaining()) <= 0)
            return error_reply("timeout sending to " + path);
        const ssize_t n = send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return error_reply(std::string("send: ") + std::strerror(errno));
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    for (;;) {
        pollfd p{sock.fd, POLLIN, 0};
        const int ready = poll(&p, 1, remaining());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return error_reply("no reply from " + path + " within " + std::to_string(timeout_ms) +
                               " ms");
        char buf[4096];
        const ssize_t n = recv(sock.fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return error_reply("connection closed by " + path);
        reply.append(buf, static_cast<size_t>(n));
        const size_t nl = reply.find('\n');
        if (nl != std::string::npos)
            return reply.substr(0, nl);
    }
}
