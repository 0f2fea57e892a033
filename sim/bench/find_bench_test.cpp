// Finding the running bench: a bench runs while its bench.lock is held;
// records of this build's benches are found wherever their state is, and
// a record left by a killed bench is passed over and removed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/bench/bench_summary.h"
#include "sim/bench/find_bench.h"

namespace fs = std::filesystem;

namespace {

class FindBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (bench_state_running(std::string(NK_SOURCE_DIR) + "/.bench"))
            GTEST_SKIP() << "a bench of this checkout is running; it would be found first";
        char tmpl[] = "/tmp/nk-find-bench-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);  // no ./.bench here
        unsetenv("NK_BENCH");
    }
    void TearDown() override
    {
        for (int fd : locks_)
            close(fd);
        if (!dir_.empty()) {
            fs::current_path(old_cwd_);
            fs::remove_all(dir_);
        }
        bench_forget_running();
    }
    // A state directory; `running` holds its lock as a bench does.
    std::string state(const std::string& name, bool running)
    {
        const std::string path = dir_ + "/" + name;
        fs::create_directories(path);
        const int fd = open((path + "/bench.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (running) {
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        locks_.push_back(fd);
        return path;
    }
    void record(const std::string& file, const std::string& state_dir)
    {
        fs::create_directories(records());
        std::ofstream(records() + "/" + file) << state_dir << "\n";
    }
    std::string records() const { return dir_ + "/records"; }

    std::string dir_;
    fs::path old_cwd_;
    std::vector<int> locks_;
};

TEST_F(FindBench, RunningMeansTheLockIsHeld)
{
    EXPECT_TRUE(bench_state_running(state("a", true)));
    EXPECT_FALSE(bench_state_running(state("b", false)));
    EXPECT_FALSE(bench_state_running(dir_ + "/missing"));
}

TEST_F(FindBench, RecordedBenchIsFoundAndAStaleRecordRemoved)
{
    const std::string live = state("mine", true), dead = state("killed", false);
    record("100", dead);
    record("200", live);
    const BenchSearch search = find_running_bench(records());
    EXPECT_EQ(search.found, live);
    EXPECT_FALSE(fs::exists(records() + "/100"));
    EXPECT_TRUE(fs::exists(records() + "/200"));
}

TEST_F(FindBench, CurrentFolderAndEnvironmentComeFirst)
{
    const std::string recorded = state("recorded", true);
    record("1", recorded);
    EXPECT_EQ(find_running_bench(records()).found, recorded);
    const std::string here = state(".bench", true);
    EXPECT_EQ(find_running_bench(records()).found, here);
    const std::string env = state("env", true);
    setenv("NK_BENCH", env.c_str(), 1);
    EXPECT_EQ(find_running_bench(records()).found, env);
    unsetenv("NK_BENCH");
}

TEST_F(FindBench, NoneRunningSaysWhereItLooked)
{
    record("1", state("stopped", false));
    const BenchSearch search = find_running_bench(records());
    EXPECT_EQ(search.found, "");
    const std::vector<std::string> want = {dir_ + "/.bench", fs::weakly_canonical(std::string(NK_SOURCE_DIR) + "/.bench").string(),
                                           dir_ + "/stopped"};
    EXPECT_EQ(search.looked, want);
}

TEST_F(FindBench, RecordOfThisProcessComesAndGoes)
{
    const std::string live = state("this", true);
    bench_record_running(records(), live);
    EXPECT_EQ(find_running_bench(records()).found, live);
    bench_forget_running();
    EXPECT_TRUE(fs::is_empty(records()));
}

TEST(BenchSummary, AccountsAddressesPanelAndHowToStop)
{
    BenchSummary s;
    s.cameras = {{"cam1", "192.168.1.64", 80, "admin", "alpha", "ONVIF-IPNC", "IPNC-PTZ"},
                 {"cam2", "192.168.1.65", 8080, "operator", "bravo", "onvif", "Dome-20X"}};
    s.keyboards = {{1, "192.168.1.142", ".bench/kb1/keyboard.log"}, {2, "", ".bench/kb2/keyboard.log"}};
    s.panel_url = "http://127.0.0.1:8700/";
    const std::string text = bench_summary_text(s);
    EXPECT_NE(text.find("    cam1  192.168.1.64:80    user admin     password alpha  ONVIF-IPNC IPNC-PTZ\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    cam2  192.168.1.65:8080  user operator  password bravo  onvif Dome-20X\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  keyboard 1  192.168.1.142     log .bench/kb1/keyboard.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  keyboard 2  (no address yet)  log .bench/kb2/keyboard.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("http://127.0.0.1:8700/ in a browser (?kb=N for keyboard N)"), std::string::npos) << text;
    EXPECT_NE(text.find("Ctrl-C stops the bench"), std::string::npos);
    EXPECT_NE(text.find("--follow"), std::string::npos);
    s.following = true;
    EXPECT_EQ(bench_summary_text(s).find("--follow"), std::string::npos);
}

}  // namespace
