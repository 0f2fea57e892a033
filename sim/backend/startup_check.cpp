// Bench backend: refuse to run where the firmware would configure the host's
// own network. The bench starts each keyboard in a network namespace of its
// own; started by hand in the host's namespace, the program stops here.
// On the bench (NK_STATE set) it also opens the keyboard's control socket.
#include "app/process.h"
#include "platform/platform.h"
#include "sim/backend/control_server.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Defined by the program's main; weak so that test programs linking the
// backend without main's words still link (the command then reports it).
extern std::atomic<int> poweroff __attribute__((weak));
extern std::atomic<int> restartflag __attribute__((weak));

namespace {

// Identity (device, inode) of a network namespace link; false if unreadable.
bool netns_id(const char* link, dev_t* dev, ino_t* ino)
{
    struct stat st {};
    if (stat(link, &st) != 0)
        return false;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

// What a remote restart request does: stop, then reboot.
std::string on_reboot_request(const std::vector<std::string>&)
{
    if (&restartflag == nullptr || &poweroff == nullptr)
        return control_error("no stop words in this program");
    restartflag = 1;
    poweroff = 1;
    return control_ok();
}

enum class Netns { host, not_host, unknown };

// Whether this process shares its network namespace with the host: with
// init (pid 1) or with the kernel's thread parent (pid 2, always in the
// host's namespace; readable where init is protected), or with the bench
// process that started it (NK_HOST_NETNS, "dev:inode" of its namespace).
// A normal user can read neither pid 1's nor pid 2's namespace, so outside
// the bench the answer can be unknown.
Netns classify_namespace()
{
    dev_t self_dev = 0;
    ino_t self_ino = 0;
    if (!netns_id("/proc/self/ns/net", &self_dev, &self_ino))
        return Netns::unknown;
    bool other_seen = false;
    for (const char* ref : {"/proc/1/ns/net", "/proc/2/ns/net"}) {
        dev_t dev = 0;
        ino_t ino = 0;
        if (!netns_id(ref, &dev, &ino))
            continue;
        if (dev == self_dev && ino == self_ino)
            return Netns::host;
        other_seen = true;
    }
    const char* host = std::getenv("NK_HOST_NETNS");
    unsigned long long dev = 0, ino = 0;
    if (host != nullptr && std::sscanf(host, "%llu:%llu", &dev, &ino) == 2) {
        if (dev == static_cast<unsigned long long>(self_dev) && ino == static_cast<unsigned long long>(self_ino))
            return Netns::host;
        other_seen = true;
    }
    return other_seen ? Netns::not_host : Netns::unknown;
}

} // namespace

// Only a namespace shown not to be the host's may be configured.
bool net_changes_allowed() { return classify_namespace() == Netns::not_host; }

void platform_startup_check(const char* program_name)
{
    // Fail safe: a namespace that is the host's, or that cannot be told
    // apart from it, is refused.
    const Netns where = classify_namespace();
    if (where != Netns::not_host) {
        std::fprintf(stderr,
                     "%s: refusing to start in %s: it would configure this machine's "
                     "interfaces, routes and resolver.\n"
                     "Start it on the bench instead, in a network namespace of its own: "
                     "make sim (or build/bin/nk-bench).\n",
                     program_name,
                     where == Netns::host ? "the host's own network namespace"
                                          : "a network namespace that may be the host's (it cannot be told apart)");
        std::exit(2);
    }

    const char* state = std::getenv("NK_STATE");
    if (state != nullptr && state[0] != '\0') {
        control_register("reboot-request", on_reboot_request);
        const std::string path = std::string(state) + "/control.sock";
        if (!control_server_start(path))
            std::perror(("control socket " + path).c_str());
    }
}
