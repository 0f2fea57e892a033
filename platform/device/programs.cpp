// Device backend: programs are started by argument vector, never by a shell.
#include "platform/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

// Runs argv and waits; returns the exit status or -1.
int run_and_wait(const char* const argv[])
{
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int prog_stop(const char* name)
{
    const char* argv[] = {"killall", "-9", name, nullptr};
    return run_and_wait(argv) == 0 ? 0 : -1;
}

int prog_terminate(const char* name)
{
    const char* argv[] = {"killall", name, nullptr};
    return run_and_wait(argv) == 0 ? 0 : -1;
}

int prog_start(const char* const argv[])
{
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    // Nobody waits for a started program (the web server runs until it is
    // stopped by name), so a thread of its own reaps it: no zombie is left
    // behind by each restart.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

void prog_reboot()
{
    const char* argv[] = {"reboot", nullptr};
    run_and_wait(argv);
}
