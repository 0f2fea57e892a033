// Keyboards on the bench: netkeyboard-sim in its own namespace, restarted
// on the reboot status, with its cable on the bridge.
#include "sim/bench/world.h"

#include "platform/platform.h"
#include "sim/bench/proc.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The slot of keyboard i (1-based), or nullptr. World lock held.
KeyboardSlot* slot_of(World& w, int i)
{
    if (i < 1 || i > static_cast<int>(w.keyboards.size()))
        return nullptr;
    return &w.keyboards[static_cast<size_t>(i - 1)];
}

std::string kb_dir(const World& w, int i) { return w.state_dir + "/kb" + std::to_string(i); }

// Reaps `pid` if it has ended; stores its status.
bool reaped(pid_t& pid, int* status)
{
    if (pid <= 0)
        return false;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) != pid)
        return false;
    if (status != nullptr)
        *status = status_code(st);
    pid = 0;
    return true;
}

} // namespace

bool spawn_keyboard_locked(int slot_index)
{
    World& w = world();
    KeyboardSlot& kb = w.keyboards[static_cast<size_t>(slot_index)];
    if (kb.pid > 0)
        return true;
    const int i = slot_index + 1;
    const std::string dir = kb_dir(w, i);
    SpawnSpec spec;
    spec.argv = {w.firmware};
    std::vector<std::string> add = {"NK_ROOT=" + dir + "/root", "NK_STATE=" + dir,
                                    "NK_BENCH=" + w.state_dir, "NK_HOST_NETNS=" + w.host_netns};
    add.insert(add.end(), w.options.keyboard_env.begin(), w.options.keyboard_env.end());
    spec.env = environment_with({}, add);
    spec.netns_fd = kb.ns.fd;
    spec.log_path = dir + "/keyboard.log";
    spec.cwd = dir;
    std::string error;
    const pid_t pid = spawn_process(spec, &error);
    if (pid < 0)
        return fail("keyboard " + std::to_string(i) + ": " + error);
    kb.pid = pid;
    kb.stopping = false;
    ++kb.starts;
    w.changed.notify_all();
    return true;
}

void reap_children_locked()
{
    World& w = world();
    bool any = false;
    for (size_t s = 0; s < w.keyboards.size(); ++s) {
        KeyboardSlot& kb = w.keyboards[s];
        if (!reaped(kb.pid, &kb.last_status))
            continue;
        any = true;
        if (kb.last_status == NK_REBOOT_STATUS && w.options.restart_on_reboot && !kb.stopping &&
            w.running)
            spawn_keyboard_locked(static_cast<int>(s));
    }
    for (HostSlot& h : w.hosts)
        any = reaped(h.pid, &h.last_status) || any;
    for (size_t k = w.lan_children.size(); k > 0; --k) {
        pid_t pid = w.lan_children[k - 1];
        if (reaped(pid, nullptr)) {
            w.lan_children.erase(w.lan_children.begin() + static_cast<long>(k - 1));
            any = true;
        }
    }
    if (any)
        w.changed.notify_all();
}

std::string keyboard_state_dir(int i) { return kb_dir(world(), i); }
std::string keyboard_root(int i) { return kb_dir(world(), i) + "/root"; }
std::string keyboard_log_path(int i) { return kb_dir(world(), i) + "/keyboard.log"; }

bool keyboard_start(int i)
{
    World& w = world();
    bool ok = false;
    on_supervisor([&] {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running || slot_of(w, i) == nullptr) {
            fail("no keyboard " + std::to_string(i) + " on the bench");
            return;
        }
        ok = spawn_keyboard_locked(i - 1);
    });
    return ok;
}

bool keyboard_signal(int i, int sig)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    KeyboardSlot* kb = slot_of(w, i);
    if (kb == nullptr || kb->pid <= 0)
        return fail("keyboard " + std::to_string(i) + " is not running");
    return kill(kb->pid, sig) == 0 || fail("kill: " + std::string(strerror(errno)));
}

bool keyboard_stop(int i, int sig, int wait_ms)
{
    World& w = world();
    std::unique_lock<std::mutex> guard(w.lock);
    KeyboardSlot* kb = slot_of(w, i);
    if (kb == nullptr)
        return fail("no keyboard " + std::to_string(i) + " on the bench");
    kb->stopping = true;
    if (kb->pid <= 0)
        return true;
    kill(kb->pid, sig);
    if (wait_ms <= 0)
        return false;
    const auto ended = [&] { return slot_of(w, i) == nullptr || slot_of(w, i)->pid <= 0; };
    if (w.changed.wait_for(guard, std::chrono::milliseconds(wait_ms), ended))
        return true;
    kill(kb->pid, SIGKILL);
    return w.changed.wait_for(guard, std::chrono::seconds(2), ended) ||
           fail("keyboard " + std::to_string(i) + " did not end");
}

int keyboard_wait_exit(int i, int timeout_ms)
{
    World& w = world();
    std::unique_lock<std::mutex> guard(w.lock);
    if (slot_of(w, i) == nullptr)
        return fail("no keyboard " + std::to_string(i) + " on the bench"), -1;
    const auto ended = [&] {
        const KeyboardSlot* kb = slot_of(w, i);
        return kb == nullptr || (kb->pid <= 0 && kb->starts > 0);
    };
    if (!w.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), ended))
        return -1;
    const KeyboardSlot* kb = slot_of(w, i);
    return kb == nullptr ? -1 : kb->last_status;
}

pid_t keyboard_pid(int i)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    const KeyboardSlot* kb = slot_of(w, i);
    return kb == nullptr ? 0 : kb->pid;
}

int keyboard_starts(int i)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    const KeyboardSlot* kb = slot_of(w, i);
    return kb == nullptr ? 0 : kb->starts;
}

bool keyboard_wait_starts(int i, int count, int timeout_ms)
{
    World& w = world();
    std::unique_lock<std::mutex> guard(w.lock);
    return w.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
        const KeyboardSlot* kb = slot_of(w, i);
        return kb != nullptr && kb->starts >= count && kb->pid > 0;
    });
}

int keyboard_last_status(int i)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    const KeyboardSlot* kb = slot_of(w, i);
    return kb == nullptr ? -1 : kb->last_status;
}

bool cable(int i, bool plugged)
{
    World& w = world();
    bool ok = false;
    on_supervisor([&] {
        std::lock_guard<std::mutex> guard(w.lock);
        KeyboardSlot* kb = slot_of(w, i);
        if (!w.running || kb == nullptr) {
            fail("no keyboard " + std::to_string(i) + " on the bench");
            return;
        }
        ok = ip_in(w.lan.fd, {"link", "set", kb->veth, plugged ? "up" : "down"});
        if (ok)
            kb->plugged = plugged;
    });
    return ok;
}

bool cable_plugged(int i)
{
    World& w = world();
    std::lock_guard<std::mutex> guard(w.lock);
    const KeyboardSlot* kb = slot_of(w, i);
    return kb != nullptr && kb->plugged;
}

int keyboard_exec(int i, const std::vector<std::string>& argv, std::string* output, int timeout_ms)
{
    World& w = world();
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        const KeyboardSlot* kb = slot_of(w, i);
        if (!w.running || kb == nullptr)
            return fail("no keyboard " + std::to_string(i) + " on the bench"), -1;
        fd = kb->ns.fd;
    }
    return run_command(fd, argv, output, timeout_ms);
}
