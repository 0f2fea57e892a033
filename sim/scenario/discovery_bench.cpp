// nk-discovery-bench: a burst of discovery answers on the bench. One
// simulated camera process answers every probe as a fleet of N cameras
// (addresses 192.168.1.20 upward), each after a random delay of 0 to J ms,
// the WS-Discovery answer delay. The keyboard searches R times; each search
// reports how many cameras it stored (the registry holds 110), how many of
// them twice, and how long the search took.
//
//   nk-discovery-bench [--cameras N] [--jitter MS] [--runs R] [--state DIR]
#include "config/camera_list.h"
#include "sim/bench/cameras.h"
#include "sim/scenario/bench_tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using namespace bench_tool;

CameraList read_result()
{
    CameraList list{};
    std::ifstream in(keyboard_root(1) + "/etc/real_onvif_dev", std::ios::binary);
    in.read(reinterpret_cast<char*>(&list), sizeof list);
    return list;
}

}  // namespace

// The fleet's addresses run up from 192.168.1.20; the 193rd would be the
// keyboard's own 192.168.1.212.
constexpr int MAX_FLEET = 192;

int main(int argc, char** argv)
{
    g_tool_name = "nk-discovery-bench";
    int cameras = 120, jitter = 500, runs = 5;
    std::string state_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--cameras")
            cameras = std::atoi(argv[i + 1]);
        else if (arg == "--jitter")
            jitter = std::atoi(argv[i + 1]);
        else if (arg == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (arg == "--state")
            state_dir = argv[i + 1];
    }
    if (!tool_args_well_formed(argc, argv, {"--cameras", "--jitter", "--runs", "--state"}) || cameras < 1 ||
        cameras > MAX_FLEET || jitter < 0 || runs < 1) {
        std::fprintf(stderr, "usage: nk-discovery-bench [--cameras N (1-192)] [--jitter MS] [--runs R] "
                             "[--state DIR]\n");
        return 2;
    }
    const std::string scratch = start_bench("nk-discovery-bench", state_dir);
    if (!camera_add("fleet", "192.168.1.20", 80,
                    {"fleet=" + std::to_string(cameras), "probe-jitter=" + std::to_string(jitter)}))
        die("camera_add: " + bench_error());
    put("/mnt/mtd/netkeyboard_conf", kQuietKeyboardConf);
    start_static_keyboard();

    const int expected = std::min(cameras, CAMERA_LIST_MAX);
    std::printf("%d cameras answering within 0-%d ms; the registry holds %d\n", cameras, jitter,
                CAMERA_LIST_MAX);
    int worst = CAMERA_LIST_MAX;
    for (int run = 1; run <= runs; ++run) {
        std::filesystem::remove(keyboard_root(1) + "/etc/real_onvif_dev");
        const auto t0 = Clock::now();
        press("search");
        if (!wait_for(15000, [] { return lcd_line1().rfind("Searched CAM:", 0) == 0; }, 20))
            die("the search did not end: line 1 " + lcd_line1());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const CameraList list = read_result();
        const int stored = std::clamp(static_cast<int>(list.count), 0, CAMERA_LIST_MAX);
        std::set<std::string> distinct;
        for (int i = 0; i < stored; ++i)
            distinct.insert(std::string(list.entries[i].address, strnlen(list.entries[i].address, 16)));
        std::printf("run %d: stored %d of %d, %d twice, %.2f s\n", run, stored, expected,
                    stored - static_cast<int>(distinct.size()), seconds);
        worst = std::min(worst, static_cast<int>(distinct.size()));
        press("esc");
        sleep_ms(300);
    }
    const std::string log = log_text();
    const size_t small = log.find("discovery: receive buffer");
    if (small != std::string::npos)
        std::printf("%s\n", log.substr(small, log.find('\n', small) - small).c_str());
    std::printf("fewest distinct cameras stored: %d (wanted %d)\n", worst, expected);
    finish(scratch);
    return worst >= expected ? 0 : 1;
}
