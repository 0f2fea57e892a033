// The remote-client channel: a TCP listener on its own thread. A connection
// first gets a random nonce and must answer with a user name of the web
// accounts file and HMAC-SHA256(password, nonce); only then is it entered in
// the program's client table, and each of its frames (88-byte header, total
// length at byte 8) goes to the program's parse_remote_msg, one at a time.
//
// Against a hostile LAN: connections that are logging in wait in a room of
// their own (the longest waiting one makes way for a new one), so they never
// keep a logged-in client out, and have a few seconds to log in; each
// failed login from an address delays that address's next challenge, and a
// connection gets three attempts; logged-in connections carry TCP keepalive
// and are closed when idle too long.
#include "platform/corvix.h"
#include "platform/corvix/frame_reader.h"
#include "platform/corvix/login.h"
#include "platform/corvix/remote_channel.h"
#include "platform/corvix/unique_fd.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <utility>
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
// Connections that have not logged in yet, apart from the admitted ones.
constexpr int kMaxPending = 10;
// Failed logins: a connection gets three attempts; each failure from an
// address delays the next challenge to that address, doubling up to the cap.
constexpr int kAttemptsPerConnection = CX_LOGIN_ATTEMPTS;
constexpr long kDelayCapMs = 16000;
constexpr int kMaxOffenders = 32;
constexpr auto kBurstQuiet = std::chrono::seconds(60);
// Keepalive of admitted connections: a peer that vanished is found out in
// about 90 s; unacknowledged data gives up after 30 s.
constexpr int kKeepIdleSec = 60;
constexpr int kKeepIntervalSec = 10;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 30000;

struct Login {
    cx_remote_hdr hdr;
    char user[CX_LOGIN_USER_LEN];
    uint8_t mac[CX_LOGIN_MAC_LEN];
};
static_assert(sizeof(Login) == 152, "login response frame");

struct Conn {
    int fd = -1;
    bool challenged = false;        // logging in: a nonce is out
    uint8_t nonce[CX_LOGIN_NONCE_LEN];
    Clock::time_point challenge_at; // logging in: when the challenge goes out
    Clock::time_point deadline;     // logging in: answer by; admitted: idle until
    Clock::time_point accepted;
    int failures = 0;
    in_addr addr{};
    std::string peer;
    FrameReader reader{CX_REMOTE_HDR_LEN, offsetof(cx_remote_hdr, total_len), CX_REMOTE_MAX_MSG};
};

// Recent login failures of one address.
struct Offender {
    bool used = false;
    in_addr addr{};
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point next_challenge;
};

struct Settings {
    sockaddr_in addr{};
    std::chrono::milliseconds login_timeout{CX_LOGIN_TIMEOUT_MS};
    std::chrono::milliseconds idle_timeout{CX_REMOTE_IDLE_TIMEOUT_MS};
    std::chrono::milliseconds fail_delay{CX_LOGIN_FAIL_DELAY_MS};
};

struct Remote {
    Settings set;
    UniqueFd listen_fd;
    ParseFn parse = nullptr;
    cx_cli_ctl_ctx* table = nullptr;
    std::array<Conn, CX_REMOTE_MAX_CLIENTS> admitted; // connection i owns table entry i
    std::array<Conn, kMaxPending> pending;
    std::array<Offender, kMaxOffenders> offenders;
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

std::string address_text(in_addr a)
{
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool bind_listener(Remote& r)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return false;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&r.set.addr), sizeof r.set.addr) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return false;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return false;
    r.listen_fd = std::move(fd);
    g_port.store(ntohs(bound.sin_port));
    cx_log("corvix: remote channel listening on %s:%d", address_text(r.set.addr.sin_addr).c_str(), g_port.load());
    return true;
}

void send_login_frame(const Conn& c, int type, int status)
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

// Closes a connection and forgets it (its table entry is not touched).
void reset_conn(Conn& c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
    c.challenged = false;
    c.failures = 0;
    c.reader.reset();
    OPENSSL_cleanse(c.nonce, sizeof c.nonce);
}

void close_admitted(Remote& r, size_t i)
{
    Conn& c = r.admitted[i];
    cx_cli_ctl_entry& e = r.table->cli[i];
    __atomic_store_n(&e.sock, 0, __ATOMIC_RELEASE);
    std::memset(e.user, 0, sizeof e.user);
    std::memset(e.peer, 0, sizeof e.peer);
    __atomic_fetch_sub(&r.table->count, 1, __ATOMIC_RELEASE);
    cx_log("corvix: remote client %s left", c.peer.c_str());
    reset_conn(c);
}

// ---- Failed logins ---------------------------------------------------------

Offender* offender_of(Remote& r, in_addr a, Clock::time_point now, bool create)
{
    Offender* spare = nullptr;
    for (Offender& o : r.offenders) {
        if (o.used && now - o.last_failure >= kBurstQuiet)
            o = Offender{}; // that burst is over
        if (o.used && o.addr.s_addr == a.s_addr)
            return &o;
        if (spare == nullptr || !o.used || (spare->used && o.last_failure < spare->last_failure))
            spare = &o; // a free record, else the one quiet longest
    }
    if (!create)
        return nullptr;
    *spare = Offender{};
    spare->used = true;
    spare->addr = a;
    return spare;
}

std::chrono::milliseconds fail_delay(const Remote& r, int failures)
{
    long ms = static_cast<long>(r.set.fail_delay.count());
    for (int i = 1; i < failures && ms < kDelayCapMs; ++i)
        ms *= 2;
    return std::chrono::milliseconds(std::min(ms, kDelayCapMs));
}

// Counts a failure of `c`'s address and delays its next challenge. The
// first failure of a burst is logged, with the address and never what was
// tried; the others are not, until the address has been quiet a while.
const Offender& note_failure(Remote& r, const Conn& c, Clock::time_point now)
{
    Offender* o = offender_of(r, c.addr, now, true);
    ++o->failures;
    o->last_failure = now;
    o->next_challenge = now + fail_delay(r, o->failures);
    if (o->failures == 1) {
        const std::string a = address_text(c.addr);
        cx_log("corvix: remote login refused from %s; further failures from %s are slowed down and not logged "
               "until it has been quiet for %d s",
               a.c_str(), a.c_str(), static_cast<int>(kBurstQuiet.count()));
    }
    return *o;
}

// ---- Logging in ------------------------------------------------------------

// Sends a fresh challenge; false when no nonce could be made.
bool challenge(Remote& r, Conn& c, Clock::time_point now)
{
    if (RAND_bytes(c.nonce, sizeof c.nonce) != 1) {
        cx_log("corvix: remote client %s refused: no random nonce", c.peer.c_str());
        return false;
    }
    c.challenged = true;
    c.deadline = now + r.set.login_timeout;
    c.reader.reset();
    send_login_frame(c, CX_LOGIN_CHALLENGE, 0);
    return true;
}

void keep_alive(int fd)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSec, sizeof kKeepIdleSec);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSec, sizeof kKeepIntervalSec);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// Moves a logged-in connection into entry `i` of the client table.
void admit(Remote& r, Conn& c, size_t i, const std::string& user, Clock::time_point now)
{
    Conn& a = r.admitted[i];
    a.fd = std::exchange(c.fd, -1);
    a.addr = c.addr;
    a.peer = c.peer;
    a.accepted = c.accepted;
    a.deadline = now + r.set.idle_timeout;
    a.reader.reset();
    a.reader.set_max(CX_REMOTE_MAX_MSG);
    reset_conn(c);
    keep_alive(a.fd);
    cx_cli_ctl_entry& e = r.table->cli[i];
    std::snprintf(e.user, sizeof e.user, "%s", user.c_str());
    std::snprintf(e.peer, sizeof e.peer, "%s", a.peer.c_str());
    __atomic_store_n(&e.sock, a.fd, __ATOMIC_RELEASE);
    __atomic_fetch_add(&r.table->count, 1, __ATOMIC_RELEASE);
}

// The frame of a connection that is logging in. False closes it.
bool handle_login(Remote& r, Conn& c, Clock::time_point now)
{
    Login m;
    if (!c.challenged || c.reader.size() != sizeof m) {
        cx_log("corvix: remote client %s: expected a login, closed", c.peer.c_str());
        return false;
    }
    std::memcpy(&m, c.reader.data(), sizeof m);
    c.reader.reset();
    if (m.hdr.msg_class != CX_REMOTE_CLASS_LOGIN || m.hdr.msg_type != CX_LOGIN_RESPONSE ||
        std::memchr(m.user, '\0', sizeof m.user) == nullptr) {
        cx_log("corvix: remote client %s: expected a login, closed", c.peer.c_str());
        return false;
    }
    const std::string user(m.user);
    const bool ok = cx_login_verify(user, c.nonce, sizeof c.nonce, m.mac);
    // One nonce, one attempt.
    OPENSSL_cleanse(c.nonce, sizeof c.nonce);
    c.challenged = false;
    if (!ok) {
        const Offender& o = note_failure(r, c, now);
        send_login_frame(c, CX_LOGIN_RESULT, 6);
        c.challenge_at = o.next_challenge;
        return ++c.failures < kAttemptsPerConnection;
    }
    if (Offender* o = offender_of(r, c.addr, now, false))
        *o = Offender{}; // the right password ends the slow-down
    const auto free_slot =
        std::find_if(r.admitted.begin(), r.admitted.end(), [](const Conn& a) { return a.fd < 0; });
    if (free_slot == r.admitted.end()) {
        cx_log("corvix: remote client %s refused, %d clients logged in", c.peer.c_str(), CX_REMOTE_MAX_CLIENTS);
        send_login_frame(c, CX_LOGIN_RESULT, 6);
        return false;
    }
    cx_log("corvix: remote client %s logged in as %s", c.peer.c_str(), printable(m.user, sizeof m.user).c_str());
    // In the table before the client hears it is in.
    Conn& a = *free_slot;
    admit(r, c, static_cast<size_t>(free_slot - r.admitted.begin()), user, now);
    send_login_frame(a, CX_LOGIN_RESULT, 5);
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
        const auto now = Clock::now();
        // A full waiting room makes way: the connection waiting longest goes.
        auto slot = std::find_if(r.pending.begin(), r.pending.end(), [](const Conn& c) { return c.fd < 0; });
        if (slot == r.pending.end())
            slot = std::min_element(r.pending.begin(), r.pending.end(),
                                    [](const Conn& a, const Conn& b) { return a.accepted < b.accepted; });
        Conn& c = *slot;
        reset_conn(c);
        const timeval tv{kSendTimeoutSec, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        c.fd = fd;
        c.addr = from.sin_addr;
        c.peer = address_text(from.sin_addr) + ":" + std::to_string(ntohs(from.sin_port));
        c.accepted = now;
        c.reader.set_max(sizeof(Login)); // nothing bigger before the login
        const Offender* o = offender_of(r, c.addr, now, false);
        c.challenge_at = o != nullptr ? std::max(now, o->next_challenge) : now;
        if (c.challenge_at <= now && !challenge(r, c, now))
            reset_conn(c);
    }
}

// Challenges that are due, logins and idle times that ran out.
void run_timers(Remote& r, Clock::time_point now)
{
    for (Conn& c : r.pending) {
        if (c.fd < 0)
            continue;
        if (c.challenged && now >= c.deadline)
            reset_conn(c); // no login in time
        else if (!c.challenged && now >= c.challenge_at && !challenge(r, c, now))
            reset_conn(c);
    }
    for (size_t i = 0; i < r.admitted.size(); ++i) {
        if (r.admitted[i].fd >= 0 && now >= r.admitted[i].deadline) {
            cx_log("corvix: remote client %s idle for %lld ms, closed", r.admitted[i].peer.c_str(),
                   static_cast<long long>(r.set.idle_timeout.count()));
            close_admitted(r, i);
        }
    }
}

// Reads what arrived on one connection.
void serve(Remote& r, Conn& c, bool admitted)
{
    const size_t i = static_cast<size_t>(&c - r.admitted.data());
    switch (c.reader.read_some(c.fd)) {
    case FrameReader::More:
        return;
    case FrameReader::Frame: {
        const auto now = Clock::now();
        if (admitted) {
            c.deadline = now + r.set.idle_timeout;
            r.parse(r.table, c.fd, c.reader.data(), static_cast<int>(c.reader.size()));
            c.reader.reset();
        } else if (!handle_login(r, c, now)) {
            reset_conn(c);
        }
        return;
    }
    case FrameReader::Bad:
        cx_log("corvix: remote client %s: bad frame length%s, closed", c.peer.c_str(),
               admitted ? "" : " (expected a login)");
        break;
    case FrameReader::Closed:
        break;
    }
    if (admitted)
        close_admitted(r, i);
    else
        reset_conn(c);
}

void* remote_thread(void*)
{
    Remote& r = *g_remote;
    // The address may not be configured yet: try again until it binds.
    while (!r.listen_fd.valid()) {
        std::this_thread::sleep_for(std::chrono::seconds(kRebindSec));
        bind_listener(r);
    }
    constexpr size_t kConns = CX_REMOTE_MAX_CLIENTS + kMaxPending;
    for (;;) {
        std::array<pollfd, 1 + kConns> pfd{};
        std::array<Conn*, 1 + kConns> conn_of{};
        nfds_t n = 0;
        pfd[n++] = {r.listen_fd.get(), POLLIN, 0};
        const auto now = Clock::now();
        auto wake = now + std::chrono::seconds(1);
        for (Conn& c : r.admitted)
            if (c.fd >= 0) {
                wake = std::min(wake, c.deadline);
                conn_of[n] = &c;
                pfd[n++] = {c.fd, POLLIN, 0};
            }
        const nfds_t first_pending = n;
        for (Conn& c : r.pending)
            if (c.fd >= 0) {
                wake = std::min(wake, c.challenged ? c.deadline : c.challenge_at);
                conn_of[n] = &c;
                pfd[n++] = {c.fd, POLLIN, 0};
            }
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        const int rc = ::poll(pfd.data(), n, static_cast<int>(std::max<long long>(wait_ms, 0)) + 1);
        if (rc < 0 && errno != EINTR) {
            cx_log("corvix: remote channel: poll: %s", std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (nfds_t k = 1; rc > 0 && k < n; ++k)
            if (pfd[k].revents != 0 && conn_of[k]->fd == pfd[k].fd)
                serve(r, *conn_of[k], k < first_pending);
        run_timers(r, Clock::now());
        if (rc > 0 && pfd[0].revents != 0)
            accept_clients(r);
    }
    return nullptr;
}

// A duration setting in milliseconds within [1, max]; `*out` is unchanged
// when it is absent or out of range.
void read_ms(const char* name, long max, std::chrono::milliseconds* out)
{
    if (const char* t = std::getenv(name)) {
        char* end = nullptr;
        const long ms = std::strtol(t, &end, 10);
        if (t[0] != '\0' && *end == '\0' && ms > 0 && ms <= max)
            *out = std::chrono::milliseconds(ms);
    }
}

// The settings; false when the channel is turned off.
bool read_settings(Settings* set)
{
    read_ms("CORVIX_REMOTE_LOGIN_TIMEOUT_MS", 600000, &set->login_timeout);
    read_ms("CORVIX_REMOTE_IDLE_TIMEOUT_MS", 86400000, &set->idle_timeout);
    read_ms("CORVIX_REMOTE_LOGIN_DELAY_MS", 60000, &set->fail_delay);
    sockaddr_in* addr = &set->addr;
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
    Settings set;
    if (!read_settings(&set))
        return;
    g_remote = new Remote;
    g_remote->set = set;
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
