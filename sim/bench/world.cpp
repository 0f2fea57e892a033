// The bench world: state directory, supervisor thread, LAN namespace with
// its bridge, start and stop.
#include "sim/bench/world.h"

#include "sim/bench/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <thread>

#ifndef NK_SOURCE_DIR
#define NK_SOURCE_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

thread_local std::string t_error;

struct Supervisor {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::packaged_task<void()>> tasks;
    bool quit = false;
    std::thread thread;
};

Supervisor& supervisor()
{
    static Supervisor* s = new Supervisor;
    return *s;
}

void supervisor_loop()
{
    Supervisor& s = supervisor();
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> guard(s.lock);
            s.wake.wait_for(guard, std::chrono::milliseconds(20),
                            [&] { return s.quit || !s.tasks.empty(); });
            if (!s.tasks.empty()) {
                task = std::move(s.tasks.front());
                s.tasks.pop_front();
            } else if (s.quit) {
                return;
            }
        }
        if (task.valid())
            task();
        World& w = world();
        std::lock_guard<std::mutex> guard(w.lock);
        reap_children_locked();
    }
}

void start_supervisor()
{
    Supervisor& s = supervisor();
    s.quit = false;
    s.thread = std::thread(supervisor_loop);
}

void stop_supervisor()
{
    Supervisor& s = supervisor();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.quit = true;
    }
    s.wake.notify_all();
    if (s.thread.joinable())
        s.thread.join();
}

std::string executable_dir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string find_firmware(const std::string& given)
{
    if (!given.empty())
        return access(given.c_str(), X_OK) == 0 ? fs::absolute(given).string() : std::string();
    const std::string dir = executable_dir();
    for (const std::string& candidate : {dir + "/netkeyboard-sim", dir + "/../bin/netkeyboard-sim"})
        if (access(candidate.c_str(), X_OK) == 0)
            return fs::weakly_canonical(candidate).string();
    return std::string();
}

bool is_keyboard_dir(const std::string& name)
{
    if (name.size() < 3 || name.compare(0, 2, "kb") != 0)
        return false;
    for (size_t i = 2; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// Takes the state directory: made if missing, locked against a second bench,
// leftovers of a crashed one killed and its folders cleared.
bool take_state_dir(World& w)
{
    std::error_code ec;
    fs::create_directories(w.state_dir, ec);
    if (ec)
        return fail("cannot make " + w.state_dir + ": " + ec.message());
    const std::string lock_path = w.state_dir + "/bench.lock";
    if (!fs::exists(lock_path) && !fs::is_empty(w.state_dir, ec))
        return fail(w.state_dir + " is not empty and not a bench state directory; "
                    "choose another --state-dir");
    w.lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (w.lock_fd < 0 || flock(w.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (w.lock_fd >= 0)
            close(w.lock_fd);
        w.lock_fd = -1;
        return fail("another bench is running on " + w.state_dir);
    }
    kill_leftovers(w.state_dir);
    for (const auto& entry : fs::directory_iterator(w.state_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "bench.lock")
            continue;
        if (w.options.keep_state && is_keyboard_dir(name)) {
            fs::remove(entry.path() / "control.sock", ec);
            continue;
        }
        fs::remove_all(entry.path(), ec);
    }
    return true;
}

bool lay_out_keyboard(World& w, int i)
{
    const std::string dir = w.state_dir + "/kb" + std::to_string(i);
    const std::string root = dir + "/root";
    std::error_code ec;
    if (!fs::exists(root)) {
        fs::create_directories(root, ec);
        fs::copy(w.image_dir, root, fs::copy_options::recursive, ec);
        if (ec)
            return fail("cannot copy the device image " + w.image_dir + " to " + root + ": " +
                        ec.message());
    }
    for (const char* sub : {"/mnt/mtd", "/tmp", "/etc", "/web/html"})
        fs::create_directories(root + sub, ec);
    if (FILE* f = std::fopen((dir + "/keyboard.log").c_str(), "a"))
        std::fclose(f);
    return !ec || fail("cannot lay out " + root + ": " + ec.message());
}

std::string mac(int group, int n)
{
    char text[32];
    std::snprintf(text, sizeof(text), "02:4b:42:%02x:%02x:%02x", group, (n >> 8) & 0xff, n & 0xff);
    return text;
}

// Creates the LAN namespace and bridge, then a namespace and veth pair per
// keyboard. Runs on the supervisor thread.
bool build_network(World& w)
{
    if (!make_netns("NK_BENCH=" + w.state_dir, &w.lan, &t_error))
        return false;
    if (!ip_in(w.lan.fd, {"link", "set", "lo", "up"}) ||
        !ip_in(w.lan.fd, {"link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}))
        return false;
    if (!w.options.lan_address.empty() &&
        !ip_in(w.lan.fd, {"addr", "add", w.options.lan_address, "dev", "br0"}))
        return false;
    if (!ip_in(w.lan.fd, {"link", "set", "br0", "up"}))
        return false;
    for (int i = 1; i <= w.options.keyboards; ++i) {
        KeyboardSlot kb;
        kb.veth = "kb" + std::to_string(i);
        const std::string dir = w.state_dir + "/kb" + std::to_string(i);
        if (!make_netns("NK_STATE=" + dir, &kb.ns, &t_error))
            return false;
        w.keyboards.push_back(kb);
        KeyboardSlot& slot = w.keyboards.back();
        if (!ip_in(w.lan.fd, {"link", "add", slot.veth, "address", mac(1, i), "type", "veth",
                              "peer", "name", "eth0", "address", mac(0, i), "netns",
                              std::to_string(slot.ns.pid)}) ||
            !ip_in(w.lan.fd, {"link", "set", slot.veth, "master", "br0", "up"}) ||
            !ip_in(slot.ns.fd, {"link", "set", "lo", "up"}) ||
            !ip_in(slot.ns.fd, {"link", "set", "eth0", "up"}))
            return false;
    }
    return true;
}

// dnsmasq serving DHCP on the bridge: addresses .100 to .199 of the LAN's
// /24, the bench's LAN address as router and DNS server.
bool start_dhcp_server(World& w)
{
    const std::string lan = w.options.lan_address.substr(0, w.options.lan_address.find('/'));
    const size_t last_dot = lan.rfind('.');
    if (lan.empty() || last_dot == std::string::npos)
        return fail("the DHCP server needs a LAN address");
    const std::string net = lan.substr(0, last_dot + 1);
    const std::string dir = w.state_dir + "/dhcp";
    std::error_code ec;
    fs::create_directories(dir, ec);
    SpawnSpec spec;
    spec.argv = {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--group=root",
                 "--interface=br0", "--bind-interfaces", "--port=0", "--dhcp-authoritative",
                 "--log-dhcp",
                 "--dhcp-range=" + net + "100," + net + "199,255.255.255.0,1h",
                 "--dhcp-option=option:router," + (w.options.dhcp_router.empty() ? lan : w.options.dhcp_router),
                 "--dhcp-option=option:dns-server," + (w.options.dhcp_dns.empty() ? lan : w.options.dhcp_dns),
                 "--dhcp-leasefile=" + dir + "/leases", "--pid-file=" + dir + "/dnsmasq.pid"};
    spec.env = environment_with({"NK_STATE", "NK_ROOT"}, {"NK_BENCH=" + w.state_dir});
    spec.netns_fd = w.lan.fd;
    spec.log_path = dir + "/dnsmasq.log";
    spec.cwd = dir;
    std::string error;
    const pid_t pid = spawn_process(spec, &error);
    if (pid < 0)
        return fail("DHCP server: " + error + " (apt-get install dnsmasq-base)");
    w.lan_children.push_back(pid);
    w.dhcp_pid = pid;
    return true;
}

// Ends every child and namespace. Runs on the supervisor thread.
void tear_down(World& w, int grace_ms)
{
    std::unique_lock<std::mutex> guard(w.lock);
    w.running = false;
    for (KeyboardSlot& kb : w.keyboards) {
        kb.stopping = true;
        if (kb.pid > 0)
            kill(kb.pid, SIGINT);  // the orderly stop of the firmware
    }
    for (HostSlot& h : w.hosts)
        if (h.pid > 0)
            kill(h.pid, SIGTERM);
    for (const pid_t pid : w.lan_children)
        kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    for (;;) {
        reap_children_locked();
        bool any = !w.lan_children.empty();
        for (const KeyboardSlot& kb : w.keyboards)
            any = any || kb.pid > 0;
        for (const HostSlot& h : w.hosts)
            any = any || h.pid > 0;
        if (!any || std::chrono::steady_clock::now() >= deadline)
            break;
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        guard.lock();
    }
    auto kill_and_reap = [](pid_t& pid, int* status) {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        int st = 0;
        if (waitpid(pid, &st, 0) == pid && status != nullptr)
            *status = status_code(st);
        pid = 0;
    };
    for (KeyboardSlot& kb : w.keyboards) {
        kill_and_reap(kb.pid, &kb.last_status);
        release_netns(&kb.ns);
    }
    for (HostSlot& h : w.hosts) {
        kill_and_reap(h.pid, &h.last_status);
        release_netns(&h.ns);
    }
    for (pid_t& pid : w.lan_children)
        kill_and_reap(pid, nullptr);
    w.lan_children.clear();
    w.dhcp_pid = 0;
    release_netns(&w.lan);
    w.changed.notify_all();
}

} // namespace

World& world()
{
    static World* w = new World;
    return *w;
}

bool fail(const std::string& text)
{
    t_error = text;
    return false;
}

const std::string& bench_error() { return t_error; }

bool on_supervisor_thread()
{
    return std::this_thread::get_id() == supervisor().thread.get_id();
}

void on_supervisor(const std::function<void()>& work)
{
    if (on_supervisor_thread()) {
        work();
        return;
    }
    // The error text is per thread: carry it back to the caller.
    std::string error;
    std::packaged_task<void()> task([&] {
        t_error.clear();
        work();
        error = t_error;
    });
    std::future<void> done = task.get_future();
    {
        Supervisor& s = supervisor();
        std::lock_guard<std::mutex> guard(s.lock);
        s.tasks.push_back(std::move(task));
    }
    supervisor().wake.notify_all();
    done.wait();
    if (!error.empty())
        t_error = error;
}

bool ip_in(int netns_fd, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {world().ip};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const int status = run_command(netns_fd, argv, &output, 10000);
    if (status == 0)
        return true;
    std::string line = "ip";
    for (const std::string& a : args)
        line += " " + a;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return fail("'" + line + "' failed (status " + std::to_string(status) + "): " + output);
}

bool bench_start(const BenchOptions& options)
{
    World& w = world();
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (w.running)
            return fail("the bench is already running");
    }
    if (options.keyboards < 1 || options.keyboards > 250)
        return fail("keyboards must be 1 to 250");
    std::error_code ec;
    const std::string state = options.state_dir.empty() ? ".bench" : options.state_dir;
    w.options = options;
    w.state_dir = fs::weakly_canonical(fs::absolute(state), ec).string();
    w.firmware = find_firmware(options.firmware);
    if (w.firmware.empty())
        return fail("netkeyboard-sim not found (" +
                    (options.firmware.empty() ? "next to " + executable_dir() : options.firmware) +
                    "); build it first");
    w.image_dir = options.image_dir.empty() ? std::string(NK_SOURCE_DIR) + "/image"
                                            : options.image_dir;
    if (!fs::is_directory(w.image_dir))
        return fail("device image template " + w.image_dir + " not found");
    w.ip = find_program("ip");
    if (w.ip.empty())
        return fail("iproute2's ip not found (apt-get install iproute2)");
    w.host_netns = netns_identity("/proc/self/ns/net");
    if (!take_state_dir(w))
        return false;
    std::string error;
    if (!enter_user_namespace(&error)) {
        close(w.lock_fd);
        w.lock_fd = -1;
        return fail(error);
    }
    for (int i = 1; i <= options.keyboards; ++i)
        if (!lay_out_keyboard(w, i)) {
            close(w.lock_fd);
            w.lock_fd = -1;
            return false;
        }

    start_supervisor();
    bool ok = false;
    on_supervisor([&] {
        std::lock_guard<std::mutex> guard(w.lock);
        w.keyboards.clear();
        w.hosts.clear();
        ok = build_network(w) && (!options.dhcp_server || start_dhcp_server(w));
        w.running = ok;
        if (ok && options.start_keyboards)
            for (int i = 0; i < options.keyboards && ok; ++i)
                ok = spawn_keyboard_locked(i);
    });
    if (!ok) {
        const std::string why = bench_error();
        bench_stop(0);
        return fail(why);
    }
    return true;
}

bool dhcp_server_start()
{
    World& w = world();
    bool ok = false;
    on_supervisor([&] {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running) {
            fail("the bench is not running");
            return;
        }
        const bool runs = w.dhcp_pid > 0 &&
                          std::find(w.lan_children.begin(), w.lan_children.end(), w.dhcp_pid) != w.lan_children.end();
        ok = runs || start_dhcp_server(w);
    });
    return ok;
}

void bench_stop(int grace_ms)
{
    World& w = world();
    if (!supervisor().thread.joinable())
        return;
    on_supervisor([&] { tear_down(w, grace_ms); });
    stop_supervisor();
    std::lock_guard<std::mutex> guard(w.lock);
    std::error_code ec;
    for (size_t i = 1; i <= w.keyboards.size(); ++i)
        fs::remove(w.state_dir + "/kb" + std::to_string(i) + "/control.sock", ec);
    w.keyboards.clear();
    w.hosts.clear();
    w.running = false;
    if (w.lock_fd >= 0)
        close(w.lock_fd);
    w.lock_fd = -1;
}

bool bench_running()
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    return w.running;
}

const std::string& bench_state_dir() { return world().state_dir; }

int bench_keyboard_count()
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    return static_cast<int>(w.keyboards.size());
}

std::string bench_firmware_path() { return world().firmware; }

int lan_exec(const std::vector<std::string>& argv, std::string* output, int timeout_ms)
{
    World& w = world();
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running)
            return fail("the bench is not running"), -1;
        fd = w.lan.fd;
    }
    return run_command(fd, argv, output, timeout_ms);
}

pid_t lan_spawn(const std::vector<std::string>& argv, const std::string& log_path)
{
    World& w = world();
    pid_t pid = -1;
    on_supervisor([&] {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running) {
            fail("the bench is not running");
            return;
        }
        SpawnSpec spec;
        spec.argv = argv;
        spec.env = environment_with({"NK_STATE", "NK_ROOT"}, {"NK_BENCH=" + w.state_dir});
        spec.netns_fd = w.lan.fd;
        spec.log_path = log_path;
        spec.cwd = w.state_dir;
        pid = spawn_process(spec, &t_error);
        if (pid > 0)
            w.lan_children.push_back(pid);
    });
    return pid;
}
