// nk-steer-latency: how soon the connected camera hears of the stick and
// the zoom rocker, on one keyboard of the bench steering one simulated
// camera.
//
//   nk-steer-latency [--moves N] [--rocks N] [--state DIR]
//
// Three figures, each from the event in the panel model (the control
// request that changes the converter value or the rocker line) to the
// request arriving at the camera (the time in its request log):
//   - a deflection to its ContinuousMove (N deflections at varying phases
//     of the sampler; the ten-sample filter alone takes about 110 ms);
//   - the rocker going to tele to the Zoom move (N times);
//   - the stick centred to the first of its two Stops.
// Beside each, its peer in the same cycles: the same event to the icon the
// operation shows on the LCD before it sends the request, so the difference
// is the request's own cost.
#include "sim/bench/cameras.h"
#include "sim/scenario/bench_tool.h"

#include <nlohmann/json.hpp>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace bench_tool;
using nlohmann::json;

const char* const kKeyboardConf =
    "Language 0\nNetMode 0\nSpeedGrade 0.100000\nCurrentDeviceIP 0.0.0.0\n"
    "CurrentDevicePort 8080\nCurrentDeviceName admin\nCurrentDevicePswd secret\nBuzzer 0\n";

// Seconds since the epoch: the camera stamps its log lines with this clock.
double wall_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The camera's request log, read on from where the last look stopped.
class CameraLog {
public:
    explicit CameraLog(std::string path) : path_(std::move(path)) {}

    // The arrival time (log time, seconds) of the next request of
    // `operation` that carries `arg`, or a negative number after
    // `timeout_ms`. Requests before it are passed over.
    double next(const std::string& operation, const char* arg, int timeout_ms)
    {
        const auto t0 = Clock::now();
        while (since_ms(t0) < timeout_ms) {
            std::ifstream in(path_);
            in.seekg(at_);
            std::string line;
            while (std::getline(in, line) && !in.eof()) {
                at_ += static_cast<std::streamoff>(line.size()) + 1;
                const json j = json::parse(line, nullptr, false);
                if (!j.is_object() || j.value("operation", "") != operation)
                    continue;
                if (arg && !(j.contains("args") && j["args"].contains(arg)))
                    continue;
                return j.value("time", 0.0);
            }
            usleep(500);
        }
        return -1;
    }

private:
    std::string path_;
    std::streamoff at_ = 0;
};

// Polls the keyboard's icon (with short pauses, so the polling does not
// load the keyboard it measures) until it is `icon`; the wall time then.
double icon_seen(const json& icon, int timeout_ms)
{
    const auto t0 = Clock::now();
    while (since_ms(t0) < timeout_ms) {
        if (state()["icon"] == icon)
            return wall_seconds();
        usleep(200);
    }
    return -1;
}

struct Samples {
    std::vector<double> camera, icon;
};

void print(const char* what, const Samples& s, const char* target)
{
    const MedianP95 cam = median_p95(s.camera), ico = median_p95(s.icon);
    std::printf("%s: median %.1f ms, p95 %.1f ms (%zu times; target %s) - to the icon: median %.1f ms, "
                "p95 %.1f ms\n",
                what, cam.median, cam.p95, s.camera.size(), target, ico.median, ico.p95);
}

// One event: `line` to the keyboard, then the icon, then the request.
void measure(Samples& into, const std::string& line, const json& icon, CameraLog& log,
             const char* operation, const char* arg)
{
    const double t0 = wall_seconds();
    request(line);
    const double shown = icon_seen(icon, 3000);
    if (shown < 0)
        die("no icon " + icon.dump() + " after " + line);
    const double arrived = log.next(operation, arg, 5000);
    if (arrived < 0)
        die(std::string("no ") + operation + " at the camera after " + line);
    into.icon.push_back((shown - t0) * 1000);
    into.camera.push_back((arrived - t0) * 1000);
}

// The keyboard connected to cam1 on the control screen.
void connect_camera()
{
    if (!camera_add("cam1", "192.168.1.20", 8080, {"user=admin", "pass=secret"}))
        die("camera_add: " + bench_error());
    put_one_camera("192.168.1.20", 8080, "admin", "secret");
    put("/mnt/mtd/netkeyboard_conf", kKeyboardConf);
    start_static_keyboard();
    // Enter on the start screen connects the first saved camera.
    request("key down enter");
    sleep_ms(60);
    request("key up enter");
    if (!wait_for(10000, [] { return state()["lcd"][0] == "GOAL:192.168.1.20   "; }))
        die("cam1 not connected: " + state()["lcd"][0].get<std::string>());
    sleep_ms(500);
}

}  // namespace

int main(int argc, char** argv)
{
    g_tool_name = "nk-steer-latency";
    int moves = 100, rocks = 100;
    std::string state_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--moves")
            moves = std::atoi(argv[i + 1]);
        else if (arg == "--rocks")
            rocks = std::atoi(argv[i + 1]);
        else if (arg == "--state")
            state_dir = argv[i + 1];
    }
    if (!tool_args_well_formed(argc, argv, {"--moves", "--rocks", "--state"}) || moves < 1 || rocks < 1) {
        std::fprintf(stderr, "usage: nk-steer-latency [--moves N] [--rocks N] [--state DIR]\n");
        return 2;
    }
    const std::string scratch = start_bench("nk-steer-latency", state_dir);
    connect_camera();
    CameraLog log(camera_log_path("cam1"));
    log.next("GetVideoSources", nullptr, 5000);  // past the connection

    Samples deflect, centre, rocker;
    for (int i = 0; i < moves; ++i) {
        sleep_ms(150 + (i * 37) % 100);  // any phase of the sampler's cycle
        measure(deflect, "stick 97 78", 18, log, "ContinuousMove", "PanTilt.x");
        sleep_ms(150 + (i * 53) % 100);
        measure(centre, "stick centre", "none", log, "Stop", nullptr);
        if (log.next("Stop", nullptr, 2000) < 0)
            die("no second Stop after the stick was centred");
    }
    for (int i = 0; i < rocks; ++i) {
        sleep_ms(20 + (i * 7) % 20);
        measure(rocker, "rocker tele", 7, log, "ContinuousMove", "Zoom.x");
        sleep_ms(30);
        request("rocker off");
        if (log.next("Stop", nullptr, 2000) < 0 || log.next("Stop", nullptr, 2000) < 0)
            die("no two Stops after the rocker was released");
    }
    print("stick deflection to ContinuousMove at the camera", deflect, "median <= 125 ms");
    print("rocker to tele to the Zoom move at the camera", rocker, "median <= 10 ms");
    print("stick centred to the first Stop at the camera", centre, "none given; the filter as for a deflection");

    finish(scratch);
    return 0;
}
