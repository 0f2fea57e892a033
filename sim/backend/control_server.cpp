// The keyboard's control socket: a registry of commands and one server
// thread that answers request lines with one JSON line each.
#include "sim/backend/control_server.h"
#include "sim/backend/json_text.h"
#include "sim/bench/unix_address.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMaxLine = 4096;
// The server runs inside the firmware process: its clients share the
// firmware's descriptor table, so they get a few descriptors and no more,
// and the firmware's own sockets and files can never be crowded out.
constexpr size_t kMaxClients = 16;
// When no descriptor is left for a new connection, the listener rests this
// long instead of being polled (and failing) again at once.
constexpr std::chrono::milliseconds kAcceptRest{100};

struct Registry {
    std::mutex lock;
    std::map<std::string, ControlHandler> handlers;
};

// Never destroyed: handlers are registered during static initialisation of
// other files and the server thread may still run while the process exits.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos)
            end = line.size();
        if (end > pos)
            words.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

// Binds a listening Unix socket at `path` (of any length).
int listen_at(const std::string& path)
{
    const UnixAddress addr(path);
    if (!addr.ok())
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        unlink(addr.path());
        if (bind(fd, addr.get(), addr.size()) != 0 || listen(fd, 8) != 0) {
            const int saved = errno;
            close(fd);
            fd = -1;
            errno = saved;
        }
    }
    return fd;
}

struct Client {
    int fd;
    std::string pending;
    bool skipping = false;  // discarding the rest of an overlong line
};

bool send_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads what the client sent and answers every complete line. False when
// the connection is finished.
bool serve_client(Client& c)
{
    char buf[1024];
    const ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    for (ssize_t i = 0; i < n; ++i) {
        const char ch = buf[i];
        if (ch == '\n') {
            std::string reply;
            if (c.skipping)
                reply = control_error("request line too long");
            else
                reply = control_dispatch(c.pending);
            c.pending.clear();
            c.skipping = false;
            if (!send_all(c.fd, reply + "\n"))
                return false;
        } else if (!c.skipping) {
            if (c.pending.size() >= kMaxLine) {
                c.pending.clear();
                c.skipping = true;
            } else {
                c.pending.push_back(ch);
            }
        }
    }
    return true;
}

bool out_of_descriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Takes one new connection: kept while there is room, otherwise answered
// with an error and closed. False when it could not be accepted for lack of
// descriptors.
bool accept_client(int listen_fd, std::vector<Client>& clients)
{
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return !out_of_descriptors(errno);
    if (clients.size() >= kMaxClients) {
        const std::string refusal = control_error("too many connections") + "\n";
        send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        return true;
    }
    // A client that stops reading must not stall the server.
    const timeval send_timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
    clients.push_back(Client{fd, std::string(), false});
    return true;
}

void server_loop(int listen_fd)
{
    using Clock = std::chrono::steady_clock;
    std::vector<Client> clients;
    Clock::time_point rest_until{};
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool accepting = now >= rest_until;
        std::vector<pollfd> fds;
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (accepting)
            fds.push_back({listen_fd, POLLIN, 0});
        const int timeout =
            accepting ? -1
                      : static_cast<int>(
                            std::chrono::ceil<std::chrono::milliseconds>(rest_until - now).count());
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const bool incoming = accepting && (fds.back().revents & POLLIN) != 0;
        for (size_t i = clients.size(); i > 0; --i) {
            if (fds[i - 1].revents == 0)
                continue;
            if (!serve_client(clients[i - 1])) {
                close(clients[i - 1].fd);
                clients.erase(clients.begin() + static_cast<long>(i - 1));
            }
        }
        if (incoming && !accept_client(listen_fd, clients))
            rest_until = Clock::now() + kAcceptRest;
    }
}

std::string on_ping(const std::vector<std::string>&)
{
    return control_ok("\"pid\":" + std::to_string(getpid()));
}

const bool ping_registered = (control_register("ping", on_ping), true);

} // namespace

void control_register(const char* command, ControlHandler handler)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.handlers[command] = handler;
}

std::string control_dispatch(const std::string& line)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    const std::vector<std::string> words = split_words(text);
    if (words.empty())
        return control_error("empty request");
    ControlHandler handler = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        const auto it = r.handlers.find(words[0]);
        if (it != r.handlers.end())
            handler = it->second;
    }
    if (handler == nullptr)
        return control_error("unknown command: " + words[0]);
    // A handler that throws on a bad argument answers with an error; it must
    // not end the server thread (and with it the keyboard).
    try {
        return handler(words);
    } catch (const std::exception& e) {
        return control_error(words[0] + ": " + e.what());
    } catch (...) {
        return control_error(words[0] + ": failed");
    }
}

bool control_server_start(const std::string& socket_path)
{
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return true;
    const int fd = listen_at(socket_path);
    if (fd < 0) {
        started = false;
        return false;
    }
    std::thread(server_loop, fd).detach();
    return true;
}

std::string control_json_string(const std::string& text) { return json_text(text); }

std::string control_error(const std::string& text)
{
    return "{\"ok\":false,\"error\":" + control_json_string(text) + "}";
}

std::string control_ok(const std::string& fields)
{
    if (fields.empty())
        return "{\"ok\":true}";
    return "{\"ok\":true," + fields + "}";
}
