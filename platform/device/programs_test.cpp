// The device backend's programs by name, against stand-in programs found
// first on PATH: what killall is asked, and that nothing started is left
// as a zombie.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

class StandIns : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/nk-programs-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        script("killall", "echo \"killall $*\" >> " + dir_ + "/calls\n");
        script("mini_httpd", "exit 0\n");
        old_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void script(const std::string& name, const std::string& body)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string calls()
    {
        std::ifstream in(dir_ + "/calls");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    std::string old_path_;
};

// Children of this process that have ended and not been reaped.
int zombie_children()
{
    int zombies = 0;
    DIR* d = opendir("/proc");
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        if (std::atoi(e->d_name) <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(paren + 2));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        zombies += state == 'Z' && parent == getpid();
    }
    if (d != nullptr)
        closedir(d);
    return zombies;
}

// Whether the C library's posix_spawnp sees a failed exec, as it does on
// Linux itself. Under qemu-user it cannot: the emulator runs the vfork of
// posix_spawn as a fork, so the child's exec error never reaches the parent.
bool spawn_reports_exec_failure()
{
    const char* const argv[] = {"nk-no-such-program", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return true;
    int status = 0;
    waitpid(pid, &status, 0);
    return false;
}

TEST_F(StandIns, StopKillsAndTerminateAsksPolitely)
{
    EXPECT_EQ(prog_stop("mini_httpd"), 0);
    EXPECT_EQ(prog_terminate("udhcpd"), 0);
    EXPECT_EQ(calls(), "killall -9 mini_httpd\nkillall udhcpd\n");
}

TEST_F(StandIns, StartedProgramsAreReapedWhenTheyEnd)
{
    const char* const argv[] = {"mini_httpd", "-p", "80", nullptr};
    for (int restart = 0; restart < 3; ++restart)
        ASSERT_EQ(prog_start(argv), 0);
    const char* const missing[] = {"nk-no-such-program", nullptr};
    if (spawn_reports_exec_failure())
        EXPECT_EQ(prog_start(missing), -1);
    else
        std::printf("posix_spawnp does not report a failed exec here (a user-mode emulator runs vfork as "
                    "fork): prog_start of a missing program is not checked\n");
    // Each stand-in ends at once; give the reaping a moment.
    int zombies = -1;
    for (int waited = 0; waited < 3000 && zombies != 0; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zombies = zombie_children();
    }
    EXPECT_EQ(zombies, 0);
}

} // namespace
