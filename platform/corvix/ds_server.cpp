// The local message server: a Unix-domain stream socket under the root's
// /tmp, serving up to ten clients from one thread. Messages are framed by
// the total-length word of the 140-byte local header and handed to the
// program's callback one at a time, on the thread that waits for them.
//
// A client with more unread replies than a quarter of its socket buffer
// (at most kUnreadMax) is not read from until it takes them, and is dropped
// if it leaves them for kDrainMs: so the callback's next reply always fits
// in the buffer, and one client that never reads cannot make the sends
// block for the others.
#include "platform/corvix.h"
#include "platform/corvix/frame_reader.h"
#include "platform/corvix/remote_channel.h"
#include "platform/corvix/root_path.h"
#include "platform/corvix/unique_fd.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char* kSocketPath = "/tmp/corvix_local.sock";
constexpr int kMaxServers = 4;
constexpr int kSendTimeoutMs = 1000;  // one send of the callback at most
constexpr int kDrainMs = 1000;        // time a client has to take its replies
constexpr int kDrainPollMs = 10;
constexpr int kUnreadMax = 64 * 1024;

using Clock = std::chrono::steady_clock;

struct Conn {
    std::atomic<int> fd{-1};
    FrameReader reader{CX_LOCAL_HDR_LEN, offsetof(cx_local_hdr, total_len), CX_LOCAL_MAX_MSG};
    bool draining = false; // too many replies not yet read by the client
    Clock::time_point drain_deadline;
    int unread_limit = kUnreadMax;
};

// Bytes sent on `fd` that the client has not read yet.
int unread_output(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

struct Server {
    std::atomic<bool> used{false};
    std::atomic<bool> stop{false};
    UniqueFd listen_fd;
    UniqueFd wake_fd;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    std::array<Conn, CX_DS_MAX_CLIENTS> conns;
};

// Never destroyed: the thread serving a server may still run while the
// process exits and its static objects go.
std::array<Server, kMaxServers>& g_servers = *new std::array<Server, kMaxServers>;

Server* lookup(const cx_ds_server* rec)
{
    if (rec == nullptr)
        return nullptr;
    const int handle = __atomic_load_n(&rec->handle, __ATOMIC_ACQUIRE);
    if (handle < 1 || handle > kMaxServers)
        return nullptr;
    Server& s = g_servers[handle - 1];
    return s.used.load() ? &s : nullptr;
}

void set_state(cx_ds_server* rec, int state) { __atomic_store_n(&rec->state, state, __ATOMIC_RELEASE); }

// True while the socket file is still the one this server bound.
bool socket_file_is_ours(const Server& s)
{
    struct stat st;
    return ::lstat(s.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == s.dev &&
           st.st_ino == s.ino;
}

void close_conn(cx_ds_server* rec, Server& s, size_t i)
{
    Conn& c = s.conns[i];
    const int fd = c.fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    c.reader.reset();
    c.draining = false;
    std::memset(&rec->clients[i], 0, sizeof rec->clients[i]);
}

int fail(Server& s, const char* what)
{
    cx_log("corvix: local server: %s %s: %s", what, s.path.c_str(), std::strerror(errno));
    s.listen_fd.reset();
    s.wake_fd.reset();
    s.used.store(false);
    return -1;
}

// Makes the directory of the socket when the root has none (a fresh bench root).
void ensure_dir(const std::string& path)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && ::mkdir(dir.c_str(), 01777) == 0)
        ::chmod(dir.c_str(), 01777);
}

// Accepts every pending connection; the eleventh is closed at once.
// Returns false when the listening socket is broken.
bool accept_clients(Server& s)
{
    for (;;) {
        int fd = ::accept4(s.listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: the connection waits in the
                // backlog; pause instead of spinning on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return true;
            }
            return false;
        }
        if ((fd = off_fd_zero(fd)) < 0)
            continue;
        Conn* slot = nullptr;
        for (Conn& c : s.conns)
            if (c.fd.load() < 0) {
                slot = &c;
                break;
            }
        if (slot == nullptr) {
            cx_log("corvix: local server: client refused, %d clients connected", CX_DS_MAX_CLIENTS);
            ::close(fd);
            continue;
        }
        const timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int sndbuf = 0;
        socklen_t len = sizeof sndbuf;
        slot->unread_limit = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) == 0 && sndbuf / 4 < kUnreadMax
                                 ? sndbuf / 4
                                 : kUnreadMax;
        slot->reader.reset();
        slot->draining = false;
        slot->fd.store(fd);
    }
}

// Lets a client that took its replies be read again; drops one that left
// them unread too long.
void check_drains(cx_ds_server* rec, Server& s)
{
    const auto now = Clock::now();
    for (size_t i = 0; i < s.conns.size(); ++i) {
        Conn& c = s.conns[i];
        const int fd = c.fd.load();
        if (fd < 0 || !c.draining)
            continue;
        if (unread_output(fd) <= c.unread_limit) {
            c.draining = false;
        } else if (now >= c.drain_deadline) {
            cx_log("corvix: local server: client %zu does not take its replies, closed", i);
            close_conn(rec, s, i);
        }
    }
}

} // namespace

extern "C" int cx_ds_server_init(cx_ds_server* rec)
{
    if (rec == nullptr)
        return -1;
    cx_remote_autostart();

    int handle = 0;
    for (int i = 0; i < kMaxServers && handle == 0; ++i) {
        bool expected = false;
        if (g_servers[i].used.compare_exchange_strong(expected, true))
            handle = i + 1;
    }
    if (handle == 0) {
        cx_log("corvix: local server: too many servers");
        return -1;
    }
    Server& s = g_servers[handle - 1];
    s.stop.store(false);
    s.path = cx_root_path(kSocketPath);
    for (Conn& c : s.conns) {
        c.fd.store(-1);
        c.reader.reset();
        c.draining = false;
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (s.path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return fail(s, "socket path");
    }
    std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);

    ensure_dir(s.path);
    struct stat st;
    if (::lstat(s.path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return fail(s, "not a socket:");
        }
        ::unlink(s.path.c_str()); // left over from an earlier run
    }

    s.listen_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.listen_fd.valid())
        return fail(s, "socket");
    if (::bind(s.listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(s, "bind");
    // Owner and group only; connections are refused until listen().
    if (::chmod(s.path.c_str(), 0660) != 0 || ::lstat(s.path.c_str(), &st) != 0) {
        const int e = errno;
        ::unlink(s.path.c_str());
        errno = e;
        return fail(s, "chmod");
    }
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    if (::listen(s.listen_fd.get(), 16) != 0) {
        const int e = errno;
        ::unlink(s.path.c_str());
        errno = e;
        return fail(s, "listen");
    }
    s.wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s.wake_fd.valid()) {
        const int e = errno;
        ::unlink(s.path.c_str());
        errno = e;
        return fail(s, "eventfd");
    }
    set_state(rec, CX_DS_STATE_RUNNING);
    __atomic_store_n(&rec->handle, handle, __ATOMIC_RELEASE);
    return 0;
}

extern "C" int cx_ds_server_wait_msg(cx_ds_server* rec, cx_ds_msg_fn callback)
{
    Server* sp = lookup(rec);
    if (sp == nullptr || callback == nullptr)
        return -1;
    Server& s = *sp;
    auto next_check = Clock::now() + std::chrono::seconds(1);

    for (;;) {
        if (s.stop.load()) {
            set_state(rec, CX_DS_STATE_STOPPED);
            return 0;
        }
        std::array<pollfd, 2 + CX_DS_MAX_CLIENTS> pfd{};
        std::array<int, 2 + CX_DS_MAX_CLIENTS> conn_of{};
        nfds_t n = 0;
        pfd[n++] = {s.wake_fd.get(), POLLIN, 0};
        pfd[n++] = {s.listen_fd.get(), POLLIN, 0};
        bool any_draining = false;
        for (size_t i = 0; i < s.conns.size(); ++i) {
            const int fd = s.conns[i].fd.load();
            if (fd >= 0) {
                conn_of[n] = static_cast<int>(i);
                // A client that has replies to take is not read from.
                pfd[n++] = {fd, static_cast<short>(s.conns[i].draining ? 0 : POLLIN), 0};
                any_draining = any_draining || s.conns[i].draining;
            }
        }
        const int rc = ::poll(pfd.data(), n, any_draining ? kDrainPollMs : 1000);
        if (rc < 0 && errno != EINTR) {
            cx_log("corvix: local server: poll: %s", std::strerror(errno));
            set_state(rec, CX_DS_STATE_RESTART);
            return 0;
        }
        if (Clock::now() >= next_check) {
            next_check = Clock::now() + std::chrono::seconds(1);
            if (!socket_file_is_ours(s)) {
                cx_log("corvix: local server: %s was removed, restarting", s.path.c_str());
                set_state(rec, CX_DS_STATE_RESTART);
                return 0;
            }
        }
        if (any_draining)
            check_drains(rec, s);
        if (rc <= 0)
            continue;
        if (pfd[0].revents != 0) {
            uint64_t v;
            (void)!::read(s.wake_fd.get(), &v, sizeof v);
        }
        if (pfd[1].revents != 0 && !accept_clients(s)) {
            cx_log("corvix: local server: accept: %s", std::strerror(errno));
            set_state(rec, CX_DS_STATE_RESTART);
            return 0;
        }
        for (nfds_t k = 2; k < n; ++k) {
            if (pfd[k].revents == 0)
                continue;
            const size_t i = static_cast<size_t>(conn_of[k]);
            Conn& c = s.conns[i];
            const int fd = c.fd.load();
            if (fd != pfd[k].fd)
                continue;
            if (c.draining) { // hung up or failed while its replies wait
                close_conn(rec, s, i);
                continue;
            }
            switch (c.reader.read_some(fd)) {
            case FrameReader::More:
                break;
            case FrameReader::Frame:
                callback(rec, fd, c.reader.data(), static_cast<int>(c.reader.size()));
                c.reader.reset();
                if (c.fd.load() == fd && unread_output(fd) > c.unread_limit) {
                    c.draining = true;
                    c.drain_deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
                }
                break;
            case FrameReader::Bad:
                cx_log("corvix: local server: bad frame length from client %zu, closed", i);
                close_conn(rec, s, i);
                break;
            case FrameReader::Closed:
                close_conn(rec, s, i);
                break;
            }
        }
    }
}

extern "C" int cx_ds_server_shutdown(cx_ds_server* rec)
{
    Server* sp = lookup(rec);
    if (sp == nullptr)
        return 0;
    Server& s = *sp;
    for (size_t i = 0; i < s.conns.size(); ++i)
        close_conn(rec, s, i);
    if (socket_file_is_ours(s))
        ::unlink(s.path.c_str());
    s.listen_fd.reset();
    s.wake_fd.reset();
    __atomic_store_n(&rec->handle, 0, __ATOMIC_RELEASE);
    s.used.store(false);
    return 0;
}

extern "C" int cx_ds_server_stop(cx_ds_server* rec)
{
    Server* sp = lookup(rec);
    if (sp == nullptr)
        return -1;
    sp->stop.store(true);
    const uint64_t one = 1;
    (void)!::write(sp->wake_fd.get(), &one, sizeof one);
    return 0;
}

extern "C" int cx_ds_client_slot(const cx_ds_server* rec, int client_sock)
{
    Server* sp = lookup(rec);
    if (sp == nullptr || client_sock < 0)
        return -1;
    for (size_t i = 0; i < sp->conns.size(); ++i)
        if (sp->conns[i].fd.load() == client_sock)
            return static_cast<int>(i);
    return -1;
}
