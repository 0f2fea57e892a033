// Device backend: programs are started by argument vector, never by a shell.
#include "platform/platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

int prog_start(const char* const argv[])
{
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0 ? 0 : -1;
}

void prog_reboot()
{
    const char* argv[] = {"reboot", nullptr};
    run_and_wait(argv);
}
