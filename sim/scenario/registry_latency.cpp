// nk-registry-latency: time from Enter on the saved-camera list to "GOAL:"
// on the LCD, against a healthy simulated camera on the bench, over N
// connections (the whole connection sequence: capabilities, profiles,
// device information, video sources).
//
//   nk-registry-latency [--connections N] [--state DIR]
#include "config/camera_list.h"
#include "sim/bench/cameras.h"
#include "sim/scenario/bench_tool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench_tool;
using nlohmann::json;

}  // namespace

int main(int argc, char** argv)
{
    g_tool_name = "nk-registry-latency";
    int connections = 50;
    std::string state_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--connections")
            connections = std::atoi(argv[i + 1]);
        else if (arg == "--state")
            state_dir = argv[i + 1];
    }
    if (!tool_args_well_formed(argc, argv, {"--connections", "--state"}) || connections < 1) {
        std::fprintf(stderr, "usage: nk-registry-latency [--connections N] [--state DIR]\n");
        return 2;
    }
    const std::string scratch = start_bench("nk-registry-latency", state_dir);
    if (!camera_add("cam1", "192.168.1.20", 8080, {"user=admin", "pass=secret"}))
        die("camera_add: " + bench_error());

    put_one_camera("192.168.1.20", 8080, "admin", "secret");
    put("/mnt/mtd/netkeyboard_conf", kQuietKeyboardConf);
    start_static_keyboard();

    std::vector<double> ms;
    for (int i = 0; i < connections; ++i) {
        press("inquire");
        if (!wait_for(3000, [] { return lcd_line1() == "Saved camera: 01/01 "; }, 5))
            die("no saved list: " + lcd_line1());
        const auto t0 = Clock::now();
        request("key down enter");
        bool seen = false;
        while (since_ms(t0) < 10000) {
            if (lcd_line1().rfind("GOAL:", 0) == 0) {
                seen = true;
                break;
            }
        }
        const double latency = since_ms(t0);
        request("key up enter");
        if (!seen)
            die("no GOAL: within 10 s, line 1 " + lcd_line1());
        ms.push_back(latency);
        sleep_ms(100);
    }
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    std::printf("Enter on the saved list to GOAL: on the LCD: median %.1f ms, min %.1f ms, max %.1f ms "
                "(%zu connections)\n",
                median, ms.front(), ms.back(), n);
    finish(scratch);
    return 0;
}
