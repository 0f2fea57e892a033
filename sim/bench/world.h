// Internal state of the bench shared by its source files.
//
// One supervisor thread owns every child process: it forks them (a child's
// parent-death signal follows the thread that forked it, so no short-lived
// caller thread may be the parent), reaps them and restarts a keyboard that
// rebooted. Callers hand it work with on_supervisor(); readers take the
// world's mutex briefly.
#pragma once

#include "sim/bench/bench.h"
#include "sim/bench/netns.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct KeyboardSlot {
    NetnsHolder ns;
    std::string veth;        // LAN end on the bridge: "kb<i>"
    pid_t pid = 0;
    int starts = 0;
    int last_status = -1;
    bool stopping = false;   // ended on purpose: no restart
    bool plugged = true;
};

struct HostSlot {
    std::string name;
    std::string dir;
    NetnsHolder ns;
    std::string veth;        // "h<h>"
    pid_t pid = 0;
    int last_status = -1;
};

struct World {
    std::mutex lock;
    std::condition_variable changed;  // a child ended or started
    bool running = false;
    BenchOptions options;
    std::string state_dir;   // absolute
    std::string firmware;
    std::string image_dir;
    std::string ip;          // path of iproute2's ip
    std::string host_netns;  // identity of the host's network namespace
    NetnsHolder lan;
    std::vector<KeyboardSlot> keyboards;
    std::vector<HostSlot> hosts;
    std::vector<pid_t> lan_children;
    pid_t dhcp_pid = 0;      // the DHCP server, one of lan_children
    int lock_fd = -1;
};

World& world();

// Runs `work` on the supervisor thread and waits for it (runs it directly
// when called from that thread).
void on_supervisor(const std::function<void()>& work);
bool on_supervisor_thread();

// Sets the calling thread's bench_error() text; returns false.
bool fail(const std::string& text);

// `ip` with the given arguments in a namespace; on failure sets the error
// to the command and its output.
bool ip_in(int netns_fd, const std::vector<std::string>& args);

// Spawns keyboard i (0-based slot) under the world's lock, on the supervisor.
bool spawn_keyboard_locked(int slot);
// Reaps ended children; restarts keyboards that rebooted. World lock held.
void reap_children_locked();

// Leftovers of a previous bench on `state_dir`: processes whose NK_BENCH or
// NK_STATE lies in it are killed. Returns how many were found.
int kill_leftovers(const std::string& state_dir);
