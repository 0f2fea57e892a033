// nk-scenario: runs scenario files, each against a fresh bench with one
// keyboard, and reports one line per file and a closing count.
//
//   nk-scenario [-j N] [--keep] [--state DIR] FILE...
#include "sim/scenario/scenario.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Job {
    std::string file;
    std::string state_dir;
    std::chrono::steady_clock::time_point started;
};

int usage()
{
    std::fprintf(stderr, "usage: nk-scenario [-j N] [--keep] [--state DIR] FILE...\n");
    return 2;
}

// The child: one file on one bench. Its report goes to "<state>/report".
[[noreturn]] void run_child(const std::string& file, const std::string& state_dir)
{
    std::string report;
    std::vector<Step> steps;
    bool passed = false;
    if (!scenario_load(file, steps, report))
        report += "\n";
    else
        passed = scenario_run(steps, state_dir + "/bench", report);
    std::ofstream(state_dir + "/report") << report;
    std::fflush(nullptr);
    _exit(passed ? 0 : 1);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    int jobs = 1;
    bool keep = false;
    std::string state_root;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-j" || arg == "--jobs") && i + 1 < argc) {
            jobs = std::atoi(argv[++i]);
        } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
            jobs = std::atoi(arg.c_str() + 2);
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--state" && i + 1 < argc) {
            state_root = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || jobs < 1)
        return usage();

    if (state_root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nk-scenario-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        state_root = buffer.data();
    }
    std::error_code ec;
    std::filesystem::create_directories(state_root, ec);

    std::map<pid_t, Job> running;
    size_t next = 0;
    int passed = 0, failed = 0;
    while (next < files.size() || !running.empty()) {
        while (next < files.size() && static_cast<int>(running.size()) < jobs) {
            Job job;
            job.file = files[next];
            job.state_dir = state_root + "/" + std::to_string(next + 1) + "-" +
                            std::filesystem::path(job.file).stem().string();
            std::filesystem::remove_all(job.state_dir, ec);
            std::filesystem::create_directories(job.state_dir, ec);
            job.started = std::chrono::steady_clock::now();
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid < 0) {
                std::perror("fork");
                return 2;
            }
            if (pid == 0)
                run_child(job.file, job.state_dir);
            running[pid] = job;
            ++next;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0)
            break;
        auto it = running.find(pid);
        if (it == running.end())
            continue;
        const Job job = it->second;
        running.erase(it);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok) {
            ++passed;
            std::printf("PASS %s (%.1f s)\n", job.file.c_str(), seconds);
            if (!keep)
                std::filesystem::remove_all(job.state_dir, ec);
        } else {
            ++failed;
            std::string report = read_file(job.state_dir + "/report");
            if (report.empty())
                report = "  the runner ended abnormally (status " + std::to_string(status) + ")\n";
            std::printf("FAIL %s (%.1f s)\n%s  state kept in %s\n", job.file.c_str(), seconds,
                        report.c_str(), job.state_dir.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    if (failed == 0 && !keep)
        std::filesystem::remove(state_root, ec);
    return failed == 0 ? 0 : 1;
}
