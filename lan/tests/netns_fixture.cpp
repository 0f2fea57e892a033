#include "lan/tests/netns_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

pid_t spawn_argv(const std::vector<std::string>& argv, int out_fd)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (out_fd >= 0) {
            dup2(out_fd, 1);
            dup2(out_fd, 2);
        }
        setpgid(0, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ino_t netns_inode(const char* link)
{
    struct stat st {};
    return stat(link, &st) == 0 ? st.st_ino : 0;
}

} // namespace

int run_here(const std::vector<std::string>& argv, std::string* output)
{
    char path[] = "/tmp/nk-lan-run-XXXXXX";
    const int fd = mkstemp(path);
    const pid_t pid = spawn_argv(argv, fd);
    const int rc = pid < 0 ? -1 : wait_status(pid);
    if (output != nullptr)
        *output = read_text(path);
    close(fd);
    unlink(path);
    return rc;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_for_text(const std::string& path, const std::string& needle, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (read_text(path).find(needle) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool TestLan::start(std::string* why)
{
    if (geteuid() != 0) {
        *why = "needs root for network namespaces";
        return false;
    }
    const ino_t host_ns = netns_inode("/proc/1/ns/net");
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    // From here on this thread (and what it starts) is off the host's network.
    if (netns_inode("/proc/thread-self/ns/net") == host_ns) {
        *why = "still in the host's network namespace";
        std::abort();
    }
    char tmpl[] = "/tmp/nk-lan-test-XXXXXX";
    dir_ = mkdtemp(tmpl);

    int ready[2];
    if (pipe(ready) != 0)
        return false;
    holder_ = fork();
    if (holder_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        const char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        (void)write(ready[1], &ok, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = '0';
    (void)read(ready[0], &ok, 1);
    close(ready[0]);
    if (ok != '1') {
        *why = "LAN namespace could not be made";
        return false;
    }
    const std::string holder = std::to_string(holder_);
    std::string out;
    if (run_here({"ip", "link", "set", "lo", "up"}) != 0 ||
        run_here({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "lan0"}, &out) != 0 ||
        run_here({"ip", "link", "set", "lan0", "netns", holder}, &out) != 0 ||
        exec({"ip", "link", "add", "br0", "type", "bridge"}) != 0 ||
        exec({"ip", "link", "set", "lan0", "master", "br0"}) != 0 ||
        exec({"ip", "addr", "add", "192.168.1.1/24", "dev", "br0"}) != 0 ||
        exec({"ip", "link", "set", "br0", "up"}) != 0 || exec({"ip", "link", "set", "lan0", "up"}) != 0 ||
        exec({"ip", "link", "set", "lo", "up"}) != 0) {
        *why = "could not build the test LAN: " + out;
        return false;
    }
    return true;
}

TestLan::~TestLan()
{
    const std::vector<pid_t> running = spawned_; // stop() edits the list
    for (pid_t p : running)
        stop(p, SIGKILL);
    if (holder_ > 0) {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
    }
    if (!dir_.empty() && std::getenv("NK_KEEP_TEST_DIR") == nullptr)
        std::filesystem::remove_all(dir_);
}

int TestLan::exec(const std::vector<std::string>& argv, std::string* output)
{
    std::vector<std::string> full = {"nsenter", "-t", std::to_string(holder_), "-n", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_here(full, output);
}

pid_t TestLan::spawn(const std::vector<std::string>& argv, const std::string& log_path)
{
    std::vector<std::string> full = {"nsenter", "-t", std::to_string(holder_), "-n", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const pid_t pid = spawn_argv(full, fd);
    close(fd);
    if (pid > 0)
        spawned_.push_back(pid);
    return pid;
}

void TestLan::stop(pid_t pid, int sig)
{
    for (auto it = spawned_.begin(); it != spawned_.end(); ++it) {
        if (*it != pid)
            continue;
        spawned_.erase(it);
        kill(pid, sig);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
}

void TestLan::cable(bool plugged) { exec({"ip", "link", "set", "lan0", plugged ? "up" : "down"}); }

std::vector<std::vector<unsigned char>> read_pcap(const std::string& path)
{
    std::vector<std::vector<unsigned char>> frames;
    const std::string data = read_text(path);
    size_t pos = 24;
    while (pos + 16 <= data.size()) {
        uint32_t incl = 0;
        std::memcpy(&incl, data.data() + pos + 8, 4);
        pos += 16;
        if (pos + incl > data.size())
            break;
        frames.emplace_back(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + incl));
        pos += incl;
    }
    return frames;
}

std::string eth0_address()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr {};
    std::strcpy(ifr.ifr_name, "eth0");
    std::string out;
    if (ioctl(s, SIOCGIFADDR, &ifr) == 0) {
        char buf[16];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr, buf, sizeof buf);
        out = buf;
    }
    close(s);
    return out;
}
