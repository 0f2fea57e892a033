// Bench backend: refuse to run where the firmware would configure the host's
// own network. The bench starts each keyboard in a network namespace of its
// own; started by hand in the host's namespace, the program stops here.
#include "platform/platform.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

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

} // namespace

void platform_startup_check(const char* program_name)
{
    dev_t self_dev = 0, init_dev = 0;
    ino_t self_ino = 0, init_ino = 0;
    const bool self_ok = netns_id("/proc/self/ns/net", &self_dev, &self_ino);
    const bool init_ok = netns_id("/proc/1/ns/net", &init_dev, &init_ino);
    // Unreadable init namespace: we are an unprivileged user, possibly in a
    // user namespace the bench made; a plain user cannot change the host's
    // interfaces anyway, so only an identical namespace is refused.
    if (self_ok && init_ok && self_dev == init_dev && self_ino == init_ino) {
        std::fprintf(stderr,
                     "%s: refusing to start in the host's own network namespace: it would "
                     "configure this machine's interfaces, routes and resolver.\n"
                     "Start it on the bench instead, in a network namespace of its own: "
                     "make sim (or build/bin/nk-bench).\n",
                     program_name);
        std::exit(2);
    }
}
