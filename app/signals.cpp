// Signal handlers: SIGINT and SIGSEGV ask main for the orderly stop.
// They print with write(2) since stdio is not safe in a handler.
#include "app/process.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

void put(const char* s) { (void)!write(STDOUT_FILENO, s, std::strlen(s)); }

void put_int(int v)
{
    char buf[16];
    int i = sizeof buf;
    buf[--i] = '\0';
    const bool neg = v < 0;
    unsigned u = neg ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0 && i > 1);
    if (neg)
        buf[--i] = '-';
    put(buf + i);
}

} // namespace

void sig_handler(int sig)
{
    put("sig_handler...\n");
    put("[sig_handler]sig=");
    put_int(sig);
    put("\n");
    poweroff = 1;
}

namespace {

// A SIGSEGV sent by another process asks for the orderly stop. A real
// memory fault cannot be resumed (the faulting instruction would run again
// at once, forever), so after the same lines the default action ends the
// process.
void segv_action(int sig, siginfo_t* info, void*)
{
    sig_handler(sig);
    if (info != nullptr && info->si_code > 0)
        signal(SIGSEGV, SIG_DFL);
}

} // namespace

void on_signal(int sig)
{
    put("SIGINT:");
    put_int(sig);
    put("\n");
    if (sig == SIGINT)
        poweroff = 1;
}

void install_signal_handlers()
{
    signal(SIGINT, on_signal);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = segv_action;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
