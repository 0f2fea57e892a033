// Network namespaces held by processes: the holder is "sleep infinity"
// started in a new namespace with parent-death SIGKILL, so a bench that dies
// for any reason takes its namespaces, bridge and veth pairs with it.
#include "sim/bench/netns.h"

#include "sim/bench/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

bool write_file(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

int thread_count()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

} // namespace

bool enter_user_namespace(std::string* error)
{
    static bool entered = false;
    if (entered || geteuid() == 0)
        return true;
    if (thread_count() > 1) {
        *error = "a normal user's bench must be started before any other thread";
        return false;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
        *error = std::string("cannot make a user namespace (") + std::strerror(errno) +
                 "): run as root, or allow unprivileged user namespaces "
                 "(sysctl kernel.unprivileged_userns_clone=1)";
        return false;
    }
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        *error = std::string("cannot map the user into its namespace: ") + std::strerror(errno);
        return false;
    }
    entered = true;
    return true;
}

bool make_netns(const std::string& marker, NetnsHolder* holder, std::string* error)
{
    SpawnSpec spec;
    spec.argv = {"sleep", "infinity"};
    spec.env = {"PATH=/usr/bin:/bin", marker};
    spec.new_netns = true;
    const pid_t pid = spawn_process(spec, error);
    if (pid < 0)
        return false;
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
    const int fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || netns_identity(link.c_str()) == netns_identity("/proc/self/ns/net")) {
        *error = "the namespace holder did not get a namespace of its own";
        if (fd >= 0)
            close(fd);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    holder->pid = pid;
    holder->fd = fd;
    return true;
}

void release_netns(NetnsHolder* holder)
{
    if (holder->pid > 0) {
        kill(holder->pid, SIGKILL);
        waitpid(holder->pid, nullptr, 0);
    }
    if (holder->fd >= 0)
        close(holder->fd);
    holder->pid = 0;
    holder->fd = -1;
}

std::string netns_identity(const char* link)
{
    struct stat st {};
    if (stat(link, &st) != 0)
        return std::string();
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}
