// The bench end to end: keyboards in namespaces, their start-up files,
// orderly stop, reboot, and that nothing is left behind on the host.
#include "sim/bench/bench.h"
#include "sim/bench/control_client.h"
#include "sim/bench/proc.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// Starts, stops and answers take a moment; the deadlines of the waits only
// bound a test that goes wrong, and allow for a busy machine, where making
// namespaces and links queues behind every other bench.
constexpr int kStartMs = 60000;
constexpr int kWaitMs = 30000;

// True once `done()` holds, false if it still fails after `timeout_ms`.
template <typename Pred>
bool eventually(Pred done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Waits until `path` holds `what` at least `times` times.
bool wait_for_text(const std::string& path, const std::string& what, int times, int timeout_ms)
{
    return eventually([&] { return count_of(read_file(path), what) >= times; }, timeout_ms);
}

// Processes whose environment places them in `dir` (NK_STATE or NK_BENCH).
std::vector<pid_t> processes_in(const std::string& dir)
{
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0)
            continue;
        std::string env = read_file("/proc/" + std::to_string(pid) + "/environ");
        for (const char* name : {"NK_STATE=", "NK_BENCH="})
            if (env.find(std::string(1, '\0') + name + dir) != std::string::npos ||
                env.compare(0, std::strlen(name) + dir.size(), name + dir) == 0)
                found.push_back(pid);
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

// What a bench must never change in the host's namespace.
std::string host_network()
{
    std::string all;
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"ip", "-o", "link"}, {"ip", "-o", "addr"}, {"ip", "route"},
          {"ip", "-6", "route"}}) {
        std::string out;
        run_command(-1, cmd, &out, kWaitMs);
        all += out;
    }
    return all + read_file("/etc/resolv.conf");
}

// Waits until no process of `dir` is left.
bool wait_gone(const std::string& dir, int timeout_ms)
{
    return eventually([&] { return processes_in(dir).empty(); }, timeout_ms);
}

class Bench : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/nk-bench-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        options_.state_dir = dir_ + "/state";
        options_.firmware = NK_TEST_FIRMWARE;
    }
    void TearDown() override
    {
        bench_stop(500);
        EXPECT_TRUE(wait_gone(dir_, kWaitMs));
        fs::remove_all(dir_);
    }
    void start()
    {
        if (!bench_start(options_)) {
            if (geteuid() != 0)
                GTEST_SKIP() << "no bench for a normal user here: " << bench_error();
            FAIL() << bench_error();
        }
    }
    // Keyboard 1 got its address from the bench's DHCP server and is past
    // the start sequence's wait for the network (its "Loading..." lines,
    // printed about once a second while it waits, have stopped).
    void wait_network()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        std::string out;
        while (std::chrono::steady_clock::now() < deadline) {
            keyboard_exec(1, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &out, kWaitMs);
            if (out.find("inet ") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(out.find("inet 192.168.1."), std::string::npos) << out;
        int loading = -1;
        auto stable_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            const int now = count_of(log(), "Loading...");
            if (now != loading) {
                loading = now;
                stable_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - stable_since > std::chrono::seconds(2)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "the keyboard did not get past its network wait\n" << log();
    }
    std::string log() { return read_file(keyboard_log_path(1)); }

    std::string dir_;
    BenchOptions options_;
};

TEST_F(Bench, BuildStampOnFirstStartKeptOrRepairedLater)
{
    start();
    const std::string info = keyboard_root(1) + "/mnt/mtd/Check_info";
    ASSERT_TRUE(wait_for_text(keyboard_log_path(1), "Keyboard Mode : 48", 1, kStartMs)) << log();
    ASSERT_TRUE(fs::exists(keyboard_root(1) + "/mnt/mtd/Version"));
    ASSERT_TRUE(wait_for_text(info, "A", 1, kWaitMs));
    const std::string stamp = read_file(info);
    ASSERT_EQ(stamp.size(), 16u);
    for (int k = 0; k < 14; ++k)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[k]))) << stamp;
    EXPECT_EQ(stamp[14], 'A');
    EXPECT_EQ(stamp[15], '\0');
    EXPECT_EQ(count_of(log(), "Version : "), 0);

    struct Case {
        const char* what;
        std::string before;
    };
    std::string other_stamp = stamp;
    other_stamp[13] = other_stamp[13] == '9' ? '0' : static_cast<char>(other_stamp[13] + 1);
    std::string not_a = stamp;
    not_a[14] = 'B';
    const Case cases[] = {{"equal stamp", stamp}, {"other stamp", other_stamp}, {"no 'A'", not_a}};
    int starts = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(keyboard_stop(1, SIGKILL, kWaitMs));
        write_file(info, c.before);
        const auto written = fs::last_write_time(info);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(keyboard_start(1)) << bench_error();
        ++starts;
        ASSERT_TRUE(wait_for_text(keyboard_log_path(1), "Version : ", starts - 1, kStartMs)) << log();
        EXPECT_EQ(read_file(info), stamp);
        if (c.before == stamp) {
            EXPECT_EQ(fs::last_write_time(info), written) << "an equal stamp is left alone";
        }
    }
    EXPECT_EQ(keyboard_starts(1), starts);
}

TEST_F(Bench, SigintStopsTheKeyboardWithStatusZero)
{
    options_.dhcp_server = true;
    start();
    wait_network();
    ASSERT_TRUE(keyboard_signal(1, SIGINT));
    // The stop takes about 3 s (the main loop's one-second poll, then its
    // 2 s rest); twice that is not a prompt stop.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(keyboard_wait_exit(1, 6000), 0) << log();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
    EXPECT_NE(log().find("SIGINT:2"), std::string::npos);
    EXPECT_EQ(keyboard_starts(1), 1) << "an ordinary exit is not restarted";
}

TEST_F(Bench, RebootRequestRestartsOnTheSameRoot)
{
    options_.dhcp_server = true;
    start();
    wait_network();
    const pid_t first = keyboard_pid(1);
    const std::string stamp = read_file(keyboard_root(1) + "/mnt/mtd/Check_info");
    const std::string reply = control_request(keyboard_state_dir(1), "ping", kWaitMs);
    EXPECT_EQ(reply, "{\"ok\":true,\"pid\":" + std::to_string(first) + "}");
    // Files with passwords that someone opened up are closed again at start.
    const std::vector<std::string> secrets = {keyboard_root(1) + "/mnt/mtd/net_conf",
                                              keyboard_root(1) + "/mnt/mtd/save_onvif_dev"};
    for (const std::string& path : secrets)
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    EXPECT_EQ(control_request(keyboard_state_dir(1), "reboot-request", kWaitMs), "{\"ok\":true}");
    ASSERT_TRUE(keyboard_wait_starts(1, 2, kStartMs)) << log();
    EXPECT_NE(keyboard_pid(1), first);
    EXPECT_EQ(keyboard_last_status(1), 100);
    ASSERT_TRUE(wait_for_text(keyboard_log_path(1), "Keyboard Mode : 48", 2, kStartMs)) << log();
    const std::string text = log();
    EXPECT_NE(text.find("To reboot system..."), std::string::npos);
    EXPECT_LT(text.find("To reboot system..."), text.rfind("Keyboard Mode : 48"));
    // Same root: the second start finds its own stamp and copy of the version.
    ASSERT_TRUE(wait_for_text(keyboard_log_path(1), "Version : ", 1, kWaitMs)) << text;
    EXPECT_EQ(read_file(keyboard_root(1) + "/mnt/mtd/Check_info"), stamp);
    EXPECT_EQ(count_of(log(), "Need clean mtd."), 1);
    for (const std::string& path : secrets) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
    EXPECT_NE(log().find("/mnt/mtd/save_onvif_dev: mode 0644 set to 0600"), std::string::npos);
}

TEST_F(Bench, CablePullTakesTheLinkDown)
{
    options_.start_keyboards = false;
    start();
    // What the firmware asks (ETHTOOL_GLINK); the kernel reports a carrier
    // change a moment after the peer changes.
    auto carrier = [](const char* expected) {
        std::string out, link;
        eventually(
            [&] {
                keyboard_exec(1, {"ethtool", "eth0"}, &out, kWaitMs);
                const size_t at = out.find("Link detected: ");
                link = at == std::string::npos ? out : out.substr(at + 15, out.find('\n', at) - at - 15);
                return link == expected;
            },
            kWaitMs);
        return link;
    };
    EXPECT_EQ(carrier("yes"), "yes");
    ASSERT_TRUE(cable(1, false)) << bench_error();
    EXPECT_FALSE(cable_plugged(1));
    EXPECT_EQ(carrier("no"), "no");
    // Commands in the keyboard's namespace see its own interfaces in sysfs.
    std::string sys;
    keyboard_exec(1, {"cat", "/sys/class/net/eth0/carrier", "/sys/class/net/eth0/address"}, &sys,
                  kWaitMs);
    EXPECT_EQ(sys, "0\n02:4b:42:00:00:01\n");
    ASSERT_TRUE(cable(1, true)) << bench_error();
    EXPECT_TRUE(cable_plugged(1));
    EXPECT_EQ(carrier("yes"), "yes");
}

TEST_F(Bench, StateDirectoryIsFreshUnlessKeptAndNeverAForeignFolder)
{
    options_.start_keyboards = false;
    start();
    const std::string marker = keyboard_root(1) + "/mnt/mtd/net_conf";
    write_file(marker, "kept");
    // A second bench on a running bench's folder is refused and kills nothing.
    const pid_t holder = processes_in(options_.state_dir).front();
    std::string out;
    EXPECT_EQ(run_command(-1, {NK_TEST_BENCH, "--state-dir", options_.state_dir, "--panel-port",
                               "0"},
                          &out, kWaitMs),
              1);
    EXPECT_NE(out.find("another bench is running"), std::string::npos) << out;
    EXPECT_EQ(kill(holder, 0), 0);
    bench_stop(0);
    options_.keep_state = true;
    start();
    EXPECT_EQ(read_file(marker), "kept");
    EXPECT_TRUE(fs::exists(keyboard_root(1) + "/etc/save_onvif_dev"));
    bench_stop(0);
    options_.keep_state = false;
    start();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(keyboard_root(1) + "/etc/save_onvif_dev"), 9684u);
    bench_stop(0);

    // A folder of someone else's files is refused, not cleared.
    BenchOptions other = options_;
    other.state_dir = dir_ + "/mine";
    fs::create_directories(other.state_dir);
    write_file(other.state_dir + "/notes.txt", "keep me");
    EXPECT_FALSE(bench_start(other));
    EXPECT_NE(bench_error().find("not a bench state directory"), std::string::npos);
    EXPECT_EQ(read_file(other.state_dir + "/notes.txt"), "keep me");
}

TEST_F(Bench, HostsReachEachOtherAndTheKeyboardOverTheBridge)
{
    options_.start_keyboards = false;
    start();
    HostSpec server;
    server.name = "server";
    server.address = "192.168.1.20/24";
    server.argv = {"python3", "-c",
                   "import socket\n"
                   "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                   "s.bind(('192.168.1.20', 8080)); s.listen(1)\n"
                   "open('ready','w').close()\n"
                   "c,_=s.accept(); c.sendall(b'hello\\n'); c.close()\n"};
    const int h = host_spawn(server);
    ASSERT_EQ(h, 1) << bench_error();
    eventually([&] { return fs::exists(host_dir(h) + "/ready"); }, kWaitMs);
    ASSERT_TRUE(keyboard_exec(1, {"ip", "addr", "add", "192.168.1.50/24", "dev", "eth0"}) == 0);
    std::string out;
    EXPECT_EQ(keyboard_exec(1, {"python3", "-c",
                                "import socket\n"
                                "print(socket.create_connection(('192.168.1.20', 8080), 3)"
                                ".recv(16).decode(), end='')\n"},
                            &out, kWaitMs),
              0)
        << out;
    EXPECT_EQ(out, "hello\n");
    EXPECT_EQ(host_wait_exit(h, kWaitMs), 0);
    HostSpec bad = server;
    bad.name = "a/b";
    EXPECT_EQ(host_spawn(bad), -1);
}

// What a normal user runs, copied where that user can reach it: a checkout
// in a private directory (a clone in /root, a "mktemp -d" folder) is closed
// to it. The firmware, the bench, the framework library and the device
// image go to a scratch folder under /tmp that anyone may read.
class UserCopy {
public:
    UserCopy()
    {
        char tmpl[] = "/tmp/nk-user-copy-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir_ = tmpl;
        std::error_code ec;
        fs::create_directories(dir_ + "/bin", ec);
        fs::create_directories(dir_ + "/lib", ec);
        const auto copy = [&](const std::string& from, const std::string& to) {
            fs::copy(from, dir_ + to, fs::copy_options::recursive, ec);
            return !ec;
        };
        ok_ = copy(NK_TEST_FIRMWARE, "/bin/netkeyboard-sim") && copy(NK_TEST_BENCH, "/bin/nk-bench") &&
              copy(NK_TEST_CORVIX, "/lib/" + fs::path(NK_TEST_CORVIX).filename().string()) &&
              copy(NK_TEST_IMAGE, "/image");
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            const bool program = fs::is_directory(entry.path()) ||
                                 (fs::status(entry.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
            ::chmod(entry.path().c_str(), program ? 0755 : 0644);
        }
        ::chmod(dir_.c_str(), 0755);
    }
    ~UserCopy()
    {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    UserCopy(const UserCopy&) = delete;
    UserCopy& operator=(const UserCopy&) = delete;

    bool ok() const { return ok_; }
    std::string firmware() const { return dir_ + "/bin/netkeyboard-sim"; }
    std::string bench() const { return dir_ + "/bin/nk-bench"; }
    std::string image() const { return dir_ + "/image"; }
    // The copied framework library comes first.
    std::string library_path() const { return "LD_LIBRARY_PATH=" + dir_ + "/lib"; }

private:
    std::string dir_;
    bool ok_ = false;
};

TEST(BenchHost, FirmwareRefusesTheHostNamespace)
{
    // As root the host's namespace is recognised by itself; a normal user
    // cannot read it from init or the kernel threads, so the bench names it
    // (NK_HOST_NETNS).
    struct stat st {};
    ASSERT_EQ(stat("/proc/self/ns/net", &st), 0);
    const std::string host = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::vector<std::vector<std::string>> runs = {{NK_TEST_FIRMWARE}};
    const UserCopy copy;
    ASSERT_TRUE(copy.ok());
    if (geteuid() == 0 && !find_program("setpriv").empty())
        runs.push_back({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                        "NK_HOST_NETNS=" + host, copy.library_path(), copy.firmware()});
    for (const std::vector<std::string>& argv : runs) {
        SCOPED_TRACE(argv[0]);
        std::string out;
        const int status = run_command(-1, argv, &out, kWaitMs);
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1);
        EXPECT_NE(out.find("network namespace"), std::string::npos) << out;
        EXPECT_NE(out.find("make sim"), std::string::npos) << out;
        EXPECT_EQ(out.find("Keyboard Mode"), std::string::npos) << "stopped before anything ran";
    }
}

// nk-bench as a separate process, stopped by Ctrl-C or killed outright.
class BenchProcess : public Bench {
protected:
    pid_t launch()
    {
        SpawnSpec spec;
        spec.argv = {NK_TEST_BENCH, "--state-dir", options_.state_dir, "--firmware",
                     NK_TEST_FIRMWARE, "--keyboards", "2", "--dhcp", "--panel-port", "0", "--follow"};
        spec.env = environment_with({}, {});
        spec.log_path = dir_ + "/nk-bench.out";
        std::string error;
        const pid_t pid = spawn_process(spec, &error);
        EXPECT_GT(pid, 0) << error;
        const std::string log1 = options_.state_dir + "/kb2/keyboard.log";
        EXPECT_TRUE(wait_for_text(log1, "Keyboard Mode : 48", 1, kStartMs))
            << read_file(dir_ + "/nk-bench.out");
        return pid;
    }
    int wait_exit(pid_t pid, int timeout_ms)
    {
        int st = 0;
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (waitpid(pid, &st, WNOHANG) == pid)
                return status_code(st);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
};

TEST_F(BenchProcess, CtrlCLeavesNothingBehind)
{
    const std::string before = host_network();
    const pid_t bench = launch();
    EXPECT_GE(processes_in(options_.state_dir).size(), 6u)
        << "LAN, 2 keyboard namespaces, 2 keyboards, DHCP server";
    // Both keyboards configure their network (and write their resolver file)
    // before they are stopped.
    for (const char* kb : {"/kb1", "/kb2"})
        EXPECT_TRUE(wait_for_text(options_.state_dir + kb + "/keyboard.log", "192.168.1.1", 1, kStartMs));
    // The cable of a running bench from another process.
    std::string reply;
    EXPECT_EQ(run_command(-1, {NK_TEST_BENCH, "cable", "pull", "--keyboard", "2", "--state-dir",
                               options_.state_dir},
                          &reply, kWaitMs),
              0);
    EXPECT_EQ(reply, "{\"ok\":true,\"plugged\":false}\n");
    EXPECT_NE(run_command(-1, {NK_TEST_BENCH, "cable", "pull", "--keyboard", "3", "--state-dir",
                               options_.state_dir},
                          &reply, kWaitMs),
              0)
        << reply;
    // The summary follows once the keyboards have their addresses (or
    // after its wait: a lease can take several DISCOVERs).
    EXPECT_TRUE(wait_for_text(dir_ + "/nk-bench.out", "nk-bench: ready", 1, 2 * kStartMs));
    EXPECT_NE(read_file(dir_ + "/nk-bench.out").find("\n  keyboard 2  "), std::string::npos)
        << read_file(dir_ + "/nk-bench.out");
    kill(bench, SIGINT);
    EXPECT_EQ(wait_exit(bench, kStartMs), 0) << read_file(dir_ + "/nk-bench.out");
    EXPECT_TRUE(processes_in(options_.state_dir).empty());
    EXPECT_EQ(host_network(), before);
    EXPECT_NE(read_file(dir_ + "/nk-bench.out").find("SIGINT:2"), std::string::npos)
        << "the keyboards' log is followed and they are stopped in order";
}

// A normal user's bench lives in a user namespace of its own.
TEST_F(BenchProcess, RunsAsANormalUser)
{
    if (geteuid() != 0 || find_program("setpriv").empty())
        GTEST_SKIP() << "needs root to become a normal user (setpriv)";
    fs::permissions(dir_, fs::perms::all);
    const UserCopy copy;
    ASSERT_TRUE(copy.ok());
    const std::string before = host_network();
    SpawnSpec spec;
    spec.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy.bench(),
                 "--state-dir", options_.state_dir, "--firmware", copy.firmware(), "--image", copy.image(),
                 "--dhcp", "--panel-port", "0"};
    spec.env = environment_with({"LD_LIBRARY_PATH"}, {copy.library_path()});
    spec.log_path = dir_ + "/nk-bench.out";
    std::string error;
    const pid_t pid = spawn_process(spec, &error);
    ASSERT_GT(pid, 0) << error;
    // Where user namespaces are not allowed the bench says so and ends.
    const std::string started_text = "Keyboard Mode : 48";
    const std::string refused_text = "cannot make a user namespace";
    eventually(
        [&] {
            return count_of(read_file(options_.state_dir + "/kb1/keyboard.log"), started_text) > 0 ||
                   count_of(read_file(dir_ + "/nk-bench.out"), refused_text) > 0;
        },
        kStartMs);
    const bool started = count_of(read_file(options_.state_dir + "/kb1/keyboard.log"), started_text) > 0;
    const std::string out = read_file(dir_ + "/nk-bench.out");
    if (!started && out.find(refused_text) != std::string::npos) {
        wait_exit(pid, 2000);
        GTEST_SKIP() << "unprivileged user namespaces are not allowed here";
    }
    ASSERT_TRUE(started) << out;
    struct stat st {};
    ASSERT_EQ(stat(options_.state_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the state belongs to the user";
    kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid, kStartMs), 0) << read_file(dir_ + "/nk-bench.out");
    EXPECT_TRUE(processes_in(options_.state_dir).empty());
    EXPECT_EQ(host_network(), before);
}

TEST_F(BenchProcess, StartAfterKillNineCleansUp)
{
    const std::string before = host_network();
    const pid_t bench = launch();
    const std::vector<pid_t> children = processes_in(options_.state_dir);
    ASSERT_FALSE(children.empty());
    kill(bench, SIGKILL);
    EXPECT_EQ(wait_exit(bench, kWaitMs), 128 + SIGKILL);
    start();  // on the same state directory
    for (const pid_t pid : children)
        EXPECT_TRUE(kill(pid, 0) != 0 || read_file("/proc/" + std::to_string(pid) + "/stat")
                                                 .find(") Z") != std::string::npos)
            << "old child " << pid << " still runs";
    EXPECT_FALSE(fs::exists(options_.state_dir + "/kb2")) << "one keyboard now, folders cleared";
    bench_stop(500);
    EXPECT_TRUE(wait_gone(options_.state_dir, kWaitMs));
    EXPECT_EQ(host_network(), before);
}

} // namespace
