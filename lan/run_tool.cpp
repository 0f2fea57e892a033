#include "lan/run_tool.h"

#include "lan/fd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

bool run_capture(const char* const argv[], size_t max_bytes, std::string* out)
{
    out->clear();
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    UniqueFd rd(p[0]);
    UniqueFd wr(p[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, wr.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    wr.reset();
    if (rc != 0)
        return false;

    char buf[512];
    for (;;) {
        const ssize_t n = read(rd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const size_t room = max_bytes - out->size();
        out->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

bool read_eth0_listing(size_t max_bytes, std::string* out)
{
    const char* const argv[] = {"busybox", "ifconfig", "eth0", nullptr};
    return run_capture(argv, max_bytes, out);
}
