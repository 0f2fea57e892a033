// The remote-client channel: a TCP listener on its own thread. A connection
// first gets a random nonce and must answer with a user name of the web
// accounts file and HMAC-SHA256(password, nonce); only then is it entered in
// the program's client table, and each of its frames (88-byte header, total
// length at byte 8) goes to the program's parse_remote_msg, one at a time.
#include "platform/corvix.h"
#include "platform/corvix/frame_reader.h"
#include "platform/corvix/login.h"
#include "platform/corvix/remote_channel.h"
#include "platform/corvix/unique_fd.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using ParseFn = int (*)(cx_cli_ctl_ctx*, int, char*, int);

constexpr const char* kDefaultAddr = "0.0.0.0";
constexpr int kDefaultPort = 8100;
constexpr int kSendTimeoutSec = 5;
constexpr int kRebindSec = 5;

struct Login {
    cx_remote_hdr hdr;
    char user[CX_LOGIN_USER_LEN];
    uint8_t mac[CX_LOGIN_MAC_LEN];
};
static_assert(sizeof(Login) == 152, "login response frame");

struct Conn {
    int fd = -1;
    bool admitted = false;
    uint8_t nonce[CX_LOGIN_NONCE_LEN];
    Clock::time_point deadline;
    std::string peer;
    FrameReader reader{CX_REMOTE_HDR_LEN, offsetof(cx_remote_hdr, total_len), CX_REMOTE_MAX_MSG};
};

struct Remote {
    sockaddr_in addr{};
    std::chrono::milliseconds login_timeout{CX_LOGIN_TIMEOUT_MS};
    UniqueFd listen_fd;
    ParseFn parse = nullptr;
    cx_cli_ctl_ctx* table = nullptr;
    std::array<Conn, CX_REMOTE_MAX_CLIENTS> conns;
};

std::once_flag g_once;
std::atomic<int> g_port{0};
Remote* g_remote = nullptr; // lives as long as the process

// Log text of a name the peer sent: printable characters only.
std::string printable(const char* s, size_t max)
{
    std::string out;
    for (size_t i = 0; i < max && s[i] != '\0'; ++i)
        out += std::isprint(static_cast<unsigned char>(s[i])) ? s[i] : '?';
    return out;
}

bool bind_listener(Remote& r)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return false;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&r.addr), sizeof r.addr) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return false;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return false;
    r.listen_fd = std::move(fd);
    g_port.store(ntohs(bound.sin_port));
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &r.addr.sin_addr, text, sizeof text);
    cx_log("corvix: remote channel listening on %s:%d", text, g_port.load());
    return true;
}

void send_login_frame(Conn& c, int type, int status)
{
    struct {
        cx_remote_hdr hdr;
        uint8_t nonce[CX_LOGIN_NONCE_LEN];
    } f{};
    const bool challenge = type == CX_LOGIN_CHALLENGE;
    const size_t len = challenge ? sizeof f : sizeof f.hdr;
    f.hdr.msg_class = CX_REMOTE_CLASS_LOGIN;
    f.hdr.total_len = static_cast<int32_t>(len);
    f.hdr.msg_type = type;
    f.hdr.status = status;
    if (challenge)
        std::memcpy(f.nonce, c.nonce, sizeof f.nonce);
    (void)cx_send_all(c.fd, &f, len);
}

void close_conn(Remote& r, size_t i)
{
    Conn& c = r.conns[i];
    if (c.admitted) {
        cx_cli_ctl_entry& e = r.table->cli[i];
        __atomic_store_n(&e.sock, 0, __ATOMIC_RELEASE);
        std::memset(e.user, 0, sizeof e.user);
        std::memset(e.peer, 0, sizeof e.peer);
        __atomic_fetch_sub(&r.table->count, 1, __ATOMIC_RELEASE);
        cx_log("corvix: remote client %s left", c.peer.c_str());
    }
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
    c.admitted = false;
    c.reader.reset();
    OPENSSL_cleanse(c.nonce, sizeof c.nonce);
}

void admit(Remote& r, size_t i, const std::string& user)
{
    Conn& c = r.conns[i];
    cx_cli_ctl_entry& e = r.table->cli[i];
    std::snprintf(e.user, sizeof e.user, "%s", user.c_str());
    std::snprintf(e.peer, sizeof e.peer, "%s", c.peer.c_str());
    __atomic_store_n(&e.sock, c.fd, __ATOMIC_RELEASE);
    __atomic_fetch_add(&r.table->count, 1, __ATOMIC_RELEASE);
    c.admitted = true;
    c.reader.set_max(CX_REMOTE_MAX_MSG);
}

// The frame of a connection that has not logged in yet. False closes it.
bool handle_login(Remote& r, size_t i)
{
    Conn& c = r.conns[i];
    Login m;
    if (c.reader.size() != sizeof m) {
        cx_log("corvix: remote client %s: expected a login, closed", c.peer.c_str());
        return false;
    }
    std::memcpy(&m, c.reader.data(), sizeof m);
    if (m.hdr.msg_class != CX_REMOTE_CLASS_LOGIN || m.hdr.msg_type != CX_LOGIN_RESPONSE ||
        std::memchr(m.user, '\0', sizeof m.user) == nullptr) {
        cx_log("corvix: remote client %s: expected a login, closed", c.peer.c_str());
        return false;
    }
    const std::string user(m.user);
    const bool ok = cx_login_verify(user, c.nonce, sizeof c.nonce, m.mac);
    // One nonce, one attempt.
    OPENSSL_cleanse(c.nonce, sizeof c.nonce);
    if (!ok) {
        cx_log("corvix: remote client %s: login refused for user %s", c.peer.c_str(),
               printable(m.user, sizeof m.user).c_str());
        send_login_frame(c, CX_LOGIN_RESULT, 6);
        return false;
    }
    admit(r, i, user);
    cx_log("corvix: remote client %s logged in as %s", c.peer.c_str(), printable(m.user, sizeof m.user).c_str());
    send_login_frame(c, CX_LOGIN_RESULT, 5);
    return true;
}

void accept_clients(Remote& r)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = ::accept4(r.listen_fd.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // no descriptors or memory
            return;
        }
        if ((fd = off_fd_zero(fd)) < 0)
            continue;
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        const std::string peer = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
        auto free_slot = std::find_if(r.conns.begin(), r.conns.end(), [](const Conn& c) { return c.fd < 0; });
        if (free_slot == r.conns.end()) {
            cx_log("corvix: remote client %s refused, %d clients connected", peer.c_str(), CX_REMOTE_MAX_CLIENTS);
            ::close(fd);
            continue;
        }
        Conn& c = *free_slot;
        if (RAND_bytes(c.nonce, sizeof c.nonce) != 1) {
            cx_log("corvix: remote client %s refused: no random nonce", peer.c_str());
            ::close(fd);
            continue;
        }
        const timeval tv{kSendTimeoutSec, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        c.fd = fd;
        c.admitted = false;
        c.peer = peer;
        c.deadline = Clock::now() + r.login_timeout;
        c.reader.reset();
        c.reader.set_max(sizeof(Login)); // nothing bigger before the login
        send_login_frame(c, CX_LOGIN_CHALLENGE, 0);
    }
}

void* remote_thread(void*)
{
    Remote& r = *g_remote;
    // The address may not be configured yet: try again until it binds.
    while (!r.listen_fd.valid()) {
        std::this_thread::sleep_for(std::chrono::seconds(kRebindSec));
        bind_listener(r);
    }
    for (;;) {
        std::array<pollfd, 1 + CX_REMOTE_MAX_CLIENTS> pfd{};
        std::array<size_t, 1 + CX_REMOTE_MAX_CLIENTS> conn_of{};
        nfds_t n = 0;
        pfd[n++] = {r.listen_fd.get(), POLLIN, 0};
        auto now = Clock::now();
        auto wake = now + std::chrono::seconds(1);
        for (size_t i = 0; i < r.conns.size(); ++i) {
            const Conn& c = r.conns[i];
            if (c.fd < 0)
                continue;
            if (!c.admitted)
                wake = std::min(wake, c.deadline);
            conn_of[n] = i;
            pfd[n++] = {c.fd, POLLIN, 0};
        }
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        const int rc = ::poll(pfd.data(), n, static_cast<int>(std::max<long long>(wait_ms, 0)) + 1);
        if (rc < 0 && errno != EINTR) {
            cx_log("corvix: remote channel: poll: %s", std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (nfds_t k = 1; rc > 0 && k < n; ++k) {
            if (pfd[k].revents == 0)
                continue;
            const size_t i = conn_of[k];
            Conn& c = r.conns[i];
            switch (c.reader.read_some(c.fd)) {
            case FrameReader::More:
                break;
            case FrameReader::Frame:
                if (c.admitted)
                    r.parse(r.table, c.fd, c.reader.data(), static_cast<int>(c.reader.size()));
                else if (!handle_login(r, i)) {
                    close_conn(r, i);
                    break;
                }
                c.reader.reset();
                break;
            case FrameReader::Bad:
                cx_log("corvix: remote client %s: bad frame length%s, closed", c.peer.c_str(),
                       c.admitted ? "" : " (expected a login)");
                close_conn(r, i);
                break;
            case FrameReader::Closed:
                close_conn(r, i);
                break;
            }
        }
        now = Clock::now();
        for (size_t i = 0; i < r.conns.size(); ++i) {
            Conn& c = r.conns[i];
            if (c.fd >= 0 && !c.admitted && now >= c.deadline) {
                cx_log("corvix: remote client %s: no login in time, closed", c.peer.c_str());
                close_conn(r, i);
            }
        }
        if (rc > 0 && pfd[0].revents != 0)
            accept_clients(r);
    }
    return nullptr;
}

// The settings; false when the channel is turned off.
bool read_settings(sockaddr_in* addr, std::chrono::milliseconds* login_timeout)
{
    if (const char* t = std::getenv("CORVIX_REMOTE_LOGIN_TIMEOUT_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(t, &end, 10);
        if (t[0] != '\0' && *end == '\0' && ms > 0 && ms <= 600000)
            *login_timeout = std::chrono::milliseconds(ms);
    }
    const char* port_env = std::getenv("CORVIX_REMOTE_PORT");
    long port = kDefaultPort;
    if (port_env != nullptr) {
        char* end = nullptr;
        errno = 0;
        port = std::strtol(port_env, &end, 10);
        if (port_env[0] == '\0' || *end != '\0' || errno != 0 || port < 0 || port > 65535) {
            cx_log("corvix: remote channel off (CORVIX_REMOTE_PORT=%s)", port_env);
            return false;
        }
    }
    const char* addr_env = std::getenv("CORVIX_REMOTE_ADDR");
    const char* text = (addr_env != nullptr && addr_env[0] != '\0') ? addr_env : kDefaultAddr;
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, text, &addr->sin_addr) != 1) {
        cx_log("corvix: remote channel off (CORVIX_REMOTE_ADDR=%s)", text);
        return false;
    }
    return true;
}

void start()
{
    auto parse = reinterpret_cast<ParseFn>(::dlsym(RTLD_DEFAULT, "parse_remote_msg"));
    auto* table = static_cast<cx_cli_ctl_ctx*>(::dlsym(RTLD_DEFAULT, "cli_ctl_ctx"));
    auto** ctx = static_cast<cx_cli_ctl_ctx**>(::dlsym(RTLD_DEFAULT, "ctl_ctx"));
    if (parse == nullptr || table == nullptr || ctx == nullptr) {
        cx_log("corvix: remote channel off: the program does not export parse_remote_msg, cli_ctl_ctx and ctl_ctx");
        return;
    }
    sockaddr_in addr{};
    std::chrono::milliseconds login_timeout{CX_LOGIN_TIMEOUT_MS};
    if (!read_settings(&addr, &login_timeout))
        return;
    g_remote = new Remote;
    g_remote->addr = addr;
    g_remote->login_timeout = login_timeout;
    g_remote->parse = parse;
    g_remote->table = *ctx != nullptr ? *ctx : table;
    if (!bind_listener(*g_remote))
        cx_log("corvix: remote channel: bind: %s, retrying", std::strerror(errno));
    if (cx_thread_create(nullptr, remote_thread, nullptr) != 0) {
        cx_log("corvix: remote channel off: no thread");
        g_remote->listen_fd.reset();
        g_port.store(0);
    }
}

} // namespace

void cx_remote_autostart() { std::call_once(g_once, start); }

extern "C" int cx_remote_port(void) { return g_port.load(); }
