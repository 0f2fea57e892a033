// Hosts on the bench LAN: a program in a namespace of its own whose eth0 is
// on the bridge at a given address (a simulated camera, a server).
#include "sim/bench/world.h"

#include "sim/bench/proc.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

HostSlot* host_of(World& w, int h)
{
    if (h < 1 || h > static_cast<int>(w.hosts.size()))
        return nullptr;
    return &w.hosts[static_cast<size_t>(h - 1)];
}

bool valid_name(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

std::string host_mac(size_t n)
{
    char text[32];
    std::snprintf(text, sizeof(text), "02:4b:42:02:%02zx:%02zx", (n >> 8) & 0xff, n & 0xff);
    return text;
}

// Namespace, veth pair, address and route of host number n. World lock
// held, on the supervisor thread.
bool make_host_network(World& w, HostSlot& host, size_t n, const HostSpec& spec)
{
    std::string error;
    if (!make_netns("NK_BENCH=" + w.state_dir, &host.ns, &error))
        return fail(error);
    host.veth = "h" + std::to_string(n);
    if (!ip_in(w.lan.fd, {"link", "add", host.veth, "type", "veth", "peer", "name", "eth0",
                          "address", host_mac(n), "netns", std::to_string(host.ns.pid)}) ||
        !ip_in(w.lan.fd, {"link", "set", host.veth, "master", "br0", "up"}) ||
        !ip_in(host.ns.fd, {"link", "set", "lo", "up"}) ||
        !ip_in(host.ns.fd, {"link", "set", "eth0", "up"}))
        return false;
    if (!spec.address.empty() &&
        !ip_in(host.ns.fd, {"addr", "add", spec.address, "dev", "eth0"}))
        return false;
    if (!spec.gateway.empty() &&
        !ip_in(host.ns.fd, {"route", "add", "default", "via", spec.gateway}))
        return false;
    return true;
}

} // namespace

int host_spawn(const HostSpec& spec)
{
    World& w = world();
    int number = -1;
    if (!valid_name(spec.name))
        return fail("host name '" + spec.name + "': use letters, digits, '-' and '_'"), -1;
    if (spec.argv.empty())
        return fail("host " + spec.name + ": no program"), -1;
    on_supervisor([&] {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running) {
            fail("the bench is not running");
            return;
        }
        for (const HostSlot& h : w.hosts)
            if (h.name == spec.name) {
                fail("host " + spec.name + " exists already");
                return;
            }
        HostSlot host;
        host.name = spec.name;
        host.dir = w.state_dir + "/hosts/" + spec.name;
        std::error_code ec;
        fs::create_directories(host.dir, ec);
        if (ec) {
            fail("cannot make " + host.dir + ": " + ec.message());
            return;
        }
        const size_t n = w.hosts.size() + 1;
        const bool net_ok = make_host_network(w, host, n, spec);
        if (!net_ok) {
            release_netns(&host.ns);
            return;
        }
        SpawnSpec run;
        run.argv = spec.argv;
        std::vector<std::string> add = {"NK_BENCH=" + w.state_dir, "NK_HOST_DIR=" + host.dir};
        add.insert(add.end(), spec.env.begin(), spec.env.end());
        run.env = environment_with({"NK_STATE", "NK_ROOT"}, add);
        run.netns_fd = host.ns.fd;
        run.log_path = spec.log_path.empty() ? host.dir + "/output.log" : spec.log_path;
        run.cwd = host.dir;
        std::string error;
        host.pid = spawn_process(run, &error);
        if (host.pid < 0) {
            host.pid = 0;
            release_netns(&host.ns);
            fail("host " + spec.name + ": " + error);
            return;
        }
        w.hosts.push_back(host);
        number = static_cast<int>(n);
        w.changed.notify_all();
    });
    return number;
}

std::string host_dir(int h)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    const HostSlot* host = host_of(w, h);
    return host == nullptr ? std::string() : host->dir;
}

pid_t host_pid(int h)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    const HostSlot* host = host_of(w, h);
    return host == nullptr ? 0 : host->pid;
}

bool host_signal(int h, int sig)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    const HostSlot* host = host_of(w, h);
    if (host == nullptr || host->pid <= 0)
        return fail("host " + std::to_string(h) + " is not running");
    return kill(host->pid, sig) == 0 || fail("kill: " + std::string(std::strerror(errno)));
}

int host_wait_exit(int h, int timeout_ms)
{
    World& w = world();
    std::unique_lock<std::mutex> guard(w.lock);
    if (host_of(w, h) == nullptr)
        return fail("no host " + std::to_string(h)), -1;
    const auto ended = [&] {
        const HostSlot* host = host_of(w, h);
        return host == nullptr || host->pid <= 0;
    };
    if (!w.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), ended))
        return -1;
    const HostSlot* host = host_of(w, h);
    return host == nullptr ? -1 : host->last_status;
}

int host_exec(int h, const std::vector<std::string>& argv, std::string* output, int timeout_ms)
{
    World& w = world();
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        const HostSlot* host = host_of(w, h);
        if (!w.running || host == nullptr)
            return fail("no host " + std::to_string(h) + " on the bench"), -1;
        fd = host->ns.fd;
    }
    return run_command(fd, argv, output, timeout_ms);
}
