// Child processes of the bench. Everything the child needs is prepared
// before fork(); between fork() and exec only async-signal-safe calls run,
// since other bench threads may hold locks at the moment of the fork.
#include "sim/bench/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// Reports a failure of the child before exec to the parent and ends it.
[[noreturn]] void child_fail(int report_fd, int step)
{
    const int report[2] = {step, errno};
    if (write(report_fd, report, sizeof(report)) < 0) {
        // Nothing more can be done in the child.
    }
    _exit(127);
}

std::vector<char*> c_strings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (std::string& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

const char* step_name(int step)
{
    switch (step) {
    case 1: return "parent-death signal";
    case 2: return "joining the network namespace";
    case 3: return "making a network namespace";
    case 4: return "opening the log";
    case 5: return "redirecting output";
    case 6: return "changing directory";
    case 7: return "exec";
    default: return "start";
    }
}

} // namespace

std::string find_program(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    // The tools the bench uses (ip, dnsmasq) live in sbin, which a normal
    // user's PATH may lack.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(pos, end - pos);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        pos = end + 1;
    }
    return std::string();
}

std::vector<std::string> environment_with(const std::vector<std::string>& drop,
                                          const std::vector<std::string>& add)
{
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& d : drop)
            dropped = dropped || d == name;
        for (const std::string& a : add)
            dropped = dropped || a.substr(0, a.find('=')) == name;
        if (!dropped)
            out.push_back(entry);
    }
    out.insert(out.end(), add.begin(), add.end());
    return out;
}

int status_code(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

pid_t spawn_process(const SpawnSpec& spec, std::string* error)
{
    if (spec.argv.empty()) {
        *error = "empty command";
        return -1;
    }
    const std::string program = find_program(spec.argv[0]);
    if (program.empty()) {
        *error = spec.argv[0] + ": program not found";
        return -1;
    }
    std::vector<std::string> argv = spec.argv;
    std::vector<std::string> env = spec.env;
    std::vector<char*> c_argv = c_strings(argv);
    std::vector<char*> c_env = c_strings(env);
    const std::string log = spec.log_path.empty() ? "/dev/null" : spec.log_path;
    const int log_flags = spec.log_path.empty() ? O_WRONLY : (O_WRONLY | O_CREAT | O_APPEND);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            child_fail(report[1], 1);
        if (getppid() != parent)
            _exit(127);  // the bench is already gone
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        if (spec.netns_fd >= 0) {
            if (setns(spec.netns_fd, CLONE_NEWNET) != 0)
                child_fail(report[1], 2);
            // A mount namespace with a sysfs of the joined network namespace,
            // so that /sys/class/net shows its interfaces, not the host's.
            // Best effort: without it, ioctls and netlink still see the right
            // interfaces.
            if (unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        }
        if (spec.new_netns && unshare(CLONE_NEWNET) != 0)
            child_fail(report[1], 3);
        const int null_in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), log_flags, 0644);
        if (out < 0 || null_in < 0)
            child_fail(report[1], 4);
        if (dup2(null_in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            child_fail(report[1], 5);
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0)
            child_fail(report[1], 6);
        // Nothing of the bench (namespace handles, sockets, locks) leaks
        // into the child beyond the three standard descriptors and the
        // report pipe, which closes on exec.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != report[1])
                close(fd);
        execve(program.c_str(), c_argv.data(), c_env.data());
        child_fail(report[1], 7);
    }
    close(report[1]);
    int failure[2] = {0, 0};
    ssize_t n;
    do {
        n = read(report[0], failure, sizeof(failure));
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(failure))) {
        int st = 0;
        waitpid(pid, &st, 0);
        *error = spec.argv[0] + ": " + step_name(failure[0]) + ": " + std::strerror(failure[1]);
        return -1;
    }
    return pid;
}

int run_command(int netns_fd, const std::vector<std::string>& argv, std::string* output,
                int timeout_ms)
{
    char tmpl[] = "/tmp/nk-bench-out-XXXXXX";
    const int tmp = mkstemp(tmpl);
    if (tmp < 0)
        return -1;
    close(tmp);
    SpawnSpec spec;
    spec.argv = argv;
    spec.env = environment_with({}, {"LC_ALL=C"});
    spec.netns_fd = netns_fd;
    spec.log_path = tmpl;
    std::string error;
    const pid_t pid = spawn_process(spec, &error);
    if (pid < 0) {
        unlink(tmpl);
        if (output != nullptr)
            *output = error;
        return -1;
    }
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int waited = 0;
    while ((waited = waitpid(pid, &st, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            waited = pid;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (output != nullptr) {
        output->clear();
        if (FILE* f = std::fopen(tmpl, "r")) {
            char buf[4096];
            size_t got;
            while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0)
                output->append(buf, got);
            std::fclose(f);
        }
    }
    unlink(tmpl);
    return waited == pid ? status_code(st) : -1;
}
