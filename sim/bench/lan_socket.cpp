// Sockets that live in the LAN namespace: a tool on the host talks to a
// keyboard over the virtual LAN as a client on the network would.
#include "sim/bench/world.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

int lan_socket(int domain, int type)
{
    World& w = world();
    int ns = -1;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running)
            return -1;
        ns = w.lan.fd;
    }
    // A socket belongs to the namespace of the thread that makes it: make it
    // on a thread of its own that enters the LAN namespace.
    int fd = -1;
    int error = 0;
    std::thread maker([&] {
        if (::setns(ns, CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
        error = errno;
    });
    maker.join();
    if (fd < 0)
        errno = error;
    return fd;
}
