// Finding what a crashed bench left running. Every child of the bench has
// NK_BENCH=<bench state dir> (keyboards also NK_STATE=<their dir>) in its
// environment; a new bench on the same state directory kills such processes
// before it starts.
#include "sim/bench/world.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

bool inside(const std::string& path, const std::string& dir)
{
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

bool belongs_to(pid_t pid, const std::string& state_dir)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in)
        return false;
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos)
            end = env.size();
        const std::string entry = env.substr(pos, end - pos);
        for (const char* name : {"NK_BENCH=", "NK_STATE="}) {
            const std::string prefix = name;
            if (entry.compare(0, prefix.size(), prefix) == 0 &&
                inside(entry.substr(prefix.size()), state_dir))
                return true;
        }
        pos = end + 1;
    }
    return false;
}

std::vector<pid_t> find_leftovers(const std::string& state_dir)
{
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return found;
    const pid_t self = getpid();
    while (const dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self)
            continue;
        if (belongs_to(static_cast<pid_t>(pid), state_dir))
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return found;
}

// Still there and not just a zombie waiting for its new parent.
bool alive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

} // namespace

int kill_leftovers(const std::string& state_dir)
{
    std::vector<pid_t> found = find_leftovers(state_dir);
    for (const pid_t pid : found)
        kill(pid, SIGKILL);
    // They are reaped by whoever inherited them; wait until they are gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        bool any = false;
        for (const pid_t pid : found)
            any = any || alive(pid);
        if (!any)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return static_cast<int>(found.size());
}
