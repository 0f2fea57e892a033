#include "sim/bench/find_bench.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef NK_SOURCE_DIR
#define NK_SOURCE_DIR "."
#endif
#ifndef NK_BINARY_DIR
#define NK_BINARY_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

std::string g_record;  // this process's record file, if any

std::string absolute(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : p.string();
}

}  // namespace

bool bench_state_running(const std::string& state_dir)
{
    const int fd = open((state_dir + "/bench.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The bench holds the lock exclusively for as long as it runs.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

void bench_record_running(const std::string& record_dir, const std::string& state_dir)
{
    std::error_code ec;
    fs::create_directories(record_dir, ec);
    const std::string path = record_dir + "/" + std::to_string(getpid());
    std::ofstream out(path, std::ios::trunc);
    out << absolute(state_dir) << "\n";
    if (out)
        g_record = path;
}

void bench_forget_running()
{
    if (g_record.empty())
        return;
    std::error_code ec;
    fs::remove(g_record, ec);
    g_record.clear();
}

BenchSearch find_running_bench(const std::string& record_dir)
{
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("NK_BENCH"); env && *env)
        candidates.push_back(env);
    candidates.push_back(".bench");
    candidates.push_back(std::string(NK_SOURCE_DIR) + "/.bench");
    std::error_code ec;
    std::vector<std::string> recorded;
    for (const auto& entry : fs::directory_iterator(record_dir, ec)) {
        std::ifstream in(entry.path());
        std::string dir;
        if (std::getline(in, dir) && !dir.empty())
            recorded.push_back(dir);
        else
            continue;
        if (!bench_state_running(dir))
            fs::remove(entry.path(), ec);  // its bench was killed
    }
    std::sort(recorded.begin(), recorded.end());
    candidates.insert(candidates.end(), recorded.begin(), recorded.end());

    BenchSearch search;
    for (const std::string& c : candidates) {
        const std::string dir = absolute(c);
        if (std::find(search.looked.begin(), search.looked.end(), dir) != search.looked.end())
            continue;
        search.looked.push_back(dir);
        if (search.found.empty() && bench_state_running(dir))
            search.found = dir;
    }
    return search;
}

std::string bench_record_dir() { return std::string(NK_BINARY_DIR) + "/running-benches"; }
