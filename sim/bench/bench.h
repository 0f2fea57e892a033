// The bench: netkeyboard-sim processes on a virtual LAN in Linux network
// namespaces.
//
//   LAN namespace (held by a child of the bench): bridge "br0" with the LAN
//   address (192.168.1.1/24 by default), the LAN ends of all veth pairs.
//   Keyboard i (1-based): a namespace of its own holding "eth0", the other
//   end of the veth pair "kb<i>" on the bridge. netkeyboard-sim runs there
//   with NK_ROOT=<state>/root and NK_STATE=<state>.
//   Host h: a namespace of its own holding "eth0" (veth "h<h>" on the bridge)
//   at the address it was given, running one program (a camera, a server).
//
// Every process started in a namespace also gets a mount namespace with a
// sysfs of its own, so /sys/class/net shows that namespace's interfaces.
//
// Namespaces are held only by processes. Every child gets PR_SET_PDEATHSIG
// (SIGKILL), so a bench that dies takes everything with it; the bench
// process itself stays in the host's namespaces (host-side listening sockets
// keep working). Run as root, or as a normal user where unprivileged user
// namespaces are allowed: bench_start then moves the process into a user
// namespace of its own first (it must still be single-threaded then).
//
// All functions are thread-safe. Keyboard and host numbers are 1-based.
// Functions that fail return false / -1 and leave a reason in bench_error().
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

struct BenchOptions {
    // Bench state directory; empty: "./.bench". Keyboard i lives in
    // "<state_dir>/kb<i>", hosts in "<state_dir>/hosts/<name>". What a
    // previous run left there (processes, keyboard folders) is cleaned up;
    // a non-empty folder that is not a bench state directory is refused.
    std::string state_dir;
    // Keep the keyboards' roots (settings, camera registry) of the previous
    // run instead of laying out fresh ones.
    bool keep_state = false;
    int keyboards = 1;
    // The bridge's own address with prefix; empty: no address.
    std::string lan_address = "192.168.1.1/24";
    // netkeyboard-sim to run; empty: next to the running executable
    // (or ../bin/ from it).
    std::string firmware;
    // Device image template copied into each keyboard's root; empty: the
    // image folder of the source tree.
    std::string image_dir;
    // Start the keyboards in bench_start (otherwise call keyboard_start).
    bool start_keyboards = true;
    // Start a keyboard again when it exits with the reboot status.
    bool restart_on_reboot = true;
    // Extra "NAME=value" entries for the keyboards' environment.
    std::vector<std::string> keyboard_env;
    // Run a DHCP server (dnsmasq) on the bridge: addresses .100-.199 of the
    // LAN address's /24, router and DNS the LAN address; its log and leases
    // in "<state_dir>/dhcp".
    bool dhcp_server = false;
    // The router and DNS server(s) the DHCP server hands out (dnsmasq
    // option values, e.g. "192.168.1.254" or "10.0.0.1,10.0.0.2"); empty:
    // the LAN address.
    std::string dhcp_router;
    std::string dhcp_dns;
};

// ---- The world ------------------------------------------------------------
// Creates the namespaces, bridge and veth pairs, lays out the state
// directories and (by default) starts the keyboards. One bench per process.
bool bench_start(const BenchOptions& options);
// Stops every keyboard (SIGINT, the firmware's orderly stop, then SIGKILL
// after `grace_ms`), every host and LAN program (SIGTERM, then SIGKILL), and
// removes everything the bench made except the state directory.
void bench_stop(int grace_ms = 5000);
bool bench_running();
const std::string& bench_error();
const std::string& bench_state_dir();
int bench_keyboard_count();
// Where the keyboard executable and the image template were found.
std::string bench_firmware_path();

// Runs `argv` in the LAN namespace and waits up to `timeout_ms` (then kills
// it). Returns its exit status (128+signal if killed), -1 if it could not be
// run. Its stdout+stderr go to `output` when given.
int lan_exec(const std::vector<std::string>& argv, std::string* output = nullptr,
             int timeout_ms = 10000);
// Starts a long-running `argv` in the LAN namespace (e.g. tcpdump, a DHCP
// server on "br0"), stdout+stderr appended to `log_path` (empty: discarded).
// Returns its pid or -1. bench_stop ends it.
pid_t lan_spawn(const std::vector<std::string>& argv, const std::string& log_path = "");
// Starts the DHCP server (as BenchOptions::dhcp_server does) on a running
// bench; a no-op when it runs already.
bool dhcp_server_start();
// A new socket (socket(2) arguments) in the LAN namespace, as a client on
// the virtual LAN has; -1 with errno set on failure. The caller closes it.
int lan_socket(int domain, int type);
// Runs `argv` in keyboard i's namespace (e.g. "ip -o addr"), as lan_exec.
int keyboard_exec(int i, const std::vector<std::string>& argv, std::string* output = nullptr,
                  int timeout_ms = 10000);

// ---- Keyboards --------------------------------------------------------------
// "<state_dir>/kb<i>", its "root" (the device image) and "keyboard.log"
// (stdout+stderr of every start, appended).
std::string keyboard_state_dir(int i);
std::string keyboard_root(int i);
std::string keyboard_log_path(int i);
// Starts netkeyboard-sim for keyboard i (no-op if it runs).
bool keyboard_start(int i);
// Sends `sig` and, with wait_ms > 0, waits that long for the exit
// (SIGKILL after it). Does not restart it. Returns true once it has ended.
bool keyboard_stop(int i, int sig = SIGTERM, int wait_ms = 5000);
// Sends `sig` without waiting or changing what happens on exit.
bool keyboard_signal(int i, int sig);
// Waits up to `timeout_ms` for keyboard i to end other than by rebooting
// (a reboot restarts it and waiting goes on). Returns the exit status
// (128+signal if killed by a signal), or -1 on timeout.
int keyboard_wait_exit(int i, int timeout_ms);
// The pid of the running keyboard process, 0 if none.
pid_t keyboard_pid(int i);
// How many times keyboard i has been started (a reboot adds one).
int keyboard_starts(int i);
// Waits until keyboard i has been started at least `count` times.
bool keyboard_wait_starts(int i, int count, int timeout_ms);
// The last exit status of keyboard i, -1 if it has not exited.
int keyboard_last_status(int i);
// Plugs (link up) or pulls (link down) keyboard i's cable: the LAN end of
// its veth pair. eth0 inside the keyboard sees the link state change.
bool cable(int i, bool plugged);
bool cable_plugged(int i);

// ---- Hosts on the LAN -----------------------------------------------------
struct HostSpec {
    std::string name;      // letters, digits, '-', '_'; unique on the bench
    std::string address;   // "192.168.1.20/24"; empty: eth0 without address
    std::string gateway;   // default route via; empty: none
    std::vector<std::string> argv;  // program and arguments (PATH is searched)
    std::vector<std::string> env;   // extra "NAME=value" entries
    std::string log_path;  // stdout+stderr; empty: "<host dir>/output.log"
};
// Makes a namespace with "eth0" on the bridge at `address`, a folder
// "<state_dir>/hosts/<name>" (the program's working directory, also in its
// environment as NK_HOST_DIR) and runs argv there. The program is not
// restarted when it ends. Returns the host number (1-based) or -1.
int host_spawn(const HostSpec& spec);
std::string host_dir(int h);
pid_t host_pid(int h);
bool host_signal(int h, int sig);
// Waits for the program to end; returns its status as keyboard_wait_exit.
int host_wait_exit(int h, int timeout_ms);
// Runs `argv` in host h's namespace, as lan_exec.
int host_exec(int h, const std::vector<std::string>& argv, std::string* output = nullptr,
              int timeout_ms = 10000);
