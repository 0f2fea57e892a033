#include "sim/panel/line_client.h"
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

std::string error_json(const std::string& text)
{
    std::string out = "{\"ok\":false,\"error\":\"";
    for (char c : text)
        out += (c == '"' || c == '\\') ? '_' : c;
    return out + "\"}";
}

// Connects to a Unix socket at `path` (of any length).
int connect_unix(const std::string& path)
{
    const UnixAddress addr(path);
    if (!addr.ok())
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, addr.get(), addr.size()) != 0) {
        const int saved = errno;
        close(fd);
        fd = -1;
        errno = saved;
    }
    return fd;
}

bool fail(LineClient& client, std::string& reply, const std::string& what)
{
    reply = error_json(what);
    line_close(client);
    return false;
}

}  // namespace

LineClient::~LineClient() { line_close(*this); }

void line_close(LineClient& client)
{
    if (client.fd >= 0)
        close(client.fd);
    client.fd = -1;
}

bool line_request(LineClient& client, const std::string& line, std::string& reply, int timeout_ms)
{
    if (client.fd < 0) {
        client.fd = connect_unix(client.socket_path);
        if (client.fd < 0)
            return fail(client, reply, "cannot connect: " + std::string(std::strerror(errno)));
    }
    const std::string out = line + "\n";
    size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = send(client.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(client, reply, "send failed");
        sent += static_cast<size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string in;
    char buf[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return fail(client, reply, "timeout");
        pollfd p {client.fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return fail(client, reply, "timeout");
        const ssize_t n = recv(client.fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(client, reply, "connection closed");
        in.append(buf, static_cast<size_t>(n));
        const size_t nl = in.find('\n');
        if (nl != std::string::npos) {
            // One reply per request: anything after the newline would be a
            // protocol error, so the connection is not trusted further.
            if (nl + 1 != in.size())
                line_close(client);
            reply = in.substr(0, nl);
            return true;
        }
        if (in.size() > (1u << 20))
            return fail(client, reply, "reply too long");
    }
}
