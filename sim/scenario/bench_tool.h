// Helpers of the measuring tools that drive one keyboard on the bench
// (nk-keys-latency, nk-registry-latency, nk-steer-latency).
#pragma once

#include "config/camera_list.h"
#include "sim/bench/bench.h"
#include "sim/bench/control_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench_tool {

using Clock = std::chrono::steady_clock;

// Network settings of a keyboard with a fixed address (192.168.1.212/24),
// so its network is up a moment after the start without a DHCP server.
inline const char* const kStaticNetConf =
    "conn_mod 0\nipcamIP 192.168.1.212\nipcamIPMask 255.255.255.0\nipcamGatewayIP 192.168.1.1\n"
    "dns0 192.168.1.1\ndns1 192.168.1.1\ndwPPPOE 0\nsPPPoEUser abc\nsPPPoEPassword 846\n"
    "sPPPoEIP 220.68.21.1\nweb_port 80\nvideo_port 8009\nmobi_port 8010\nrtsp_port 554\n"
    "ddns_enable 0\nddnsaddress ddns.example.net\nddnsUser user\nddnsPassword 846\n"
    "ddns_service 1\nUPnP 0\n";

// Whether the arguments are "--NAME VALUE" pairs with names among `names`;
// --help, an unknown name or a name without its value is not, so the tool
// prints its usage line instead of measuring with what it understood.
inline bool tool_args_well_formed(int argc, char** argv, std::initializer_list<const char*> names)
{
    if (argc % 2 == 0)
        return false;
    for (int i = 1; i < argc; i += 2)
        if (std::none_of(names.begin(), names.end(), [&](const char* n) { return std::strcmp(n, argv[i]) == 0; }))
            return false;
    return true;
}

// The tool's name in its error lines; set first thing in main.
inline const char* g_tool_name = "bench tool";

// Prints why, stops the bench and ends the tool with status 1.
[[noreturn]] inline void die(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", g_tool_name, why.c_str());
    bench_stop(2000);
    std::exit(1);
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One request line to keyboard 1's control socket; the reply line.
inline std::string request(const std::string& line)
{
    return control_request(keyboard_state_dir(1), line, 2000);
}

// Keyboard 1's panel state; ends the tool when there is none.
inline nlohmann::json state()
{
    nlohmann::json s = nlohmann::json::parse(request("state"), nullptr, false);
    if (s.is_discarded() || !s.value("ok", false))
        die("no state from the keyboard");
    return s;
}

inline std::string lcd_line1() { return state()["lcd"][0].get<std::string>(); }

// A key pressed and let go at a steady pace (the tools time what follows).
inline void press(const std::string& key)
{
    request("key down " + key);
    sleep_ms(60);
    request("key up " + key);
    sleep_ms(40);
}

// Keyboard settings with the key sound off and no camera chosen.
inline const char* const kQuietKeyboardConf =
    "Language 0\nNetMode 0\nSpeedGrade 0.100000\nCurrentDeviceIP 0.0.0.0\n"
    "CurrentDevicePort 80\nCurrentDeviceName admin\nCurrentDevicePswd admin\nBuzzer 0\n";

// Writes a file under keyboard 1's root.
inline void put(const std::string& path, const std::string& bytes)
{
    const std::string host = keyboard_root(1) + path;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
}

// Keyboard 1's diagnostic output so far.
inline std::string log_text()
{
    std::ifstream in(keyboard_log_path(1));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline double since_ms(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Median and 95th percentile of a set of times.
struct MedianP95 {
    double median, p95;
};

inline MedianP95 median_p95(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    if (n == 0)
        return {0, 0};
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    const size_t i95 = std::min(n - 1, static_cast<size_t>(0.95 * static_cast<double>(n) + 0.5) - 1);
    return {median, ms[i95]};
}

// Polls `ready` every `poll_ms` until it holds or `timeout_ms` has passed.
template <typename Predicate>
bool wait_for(int timeout_ms, Predicate ready, int poll_ms = 20)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (ready())
            return true;
        sleep_ms(poll_ms);
    }
    return false;
}

// Starts the bench, without starting its keyboard, in `state_dir`; when it
// is empty, in a scratch folder "/tmp/<tool>-XXXXXX" that is returned so
// that finish() removes it.
inline std::string start_bench(const std::string& tool, std::string& state_dir)
{
    std::string scratch;
    if (state_dir.empty()) {
        std::string pattern = "/tmp/" + tool + "-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            die("mkdtemp failed");
        scratch = pattern;
        state_dir = scratch + "/bench";
    }
    BenchOptions options;
    options.state_dir = state_dir;
    options.start_keyboards = false;
    if (!bench_start(options))
        die("bench_start: " + bench_error());
    return scratch;
}

// Starts keyboard 1 with the fixed address (and the flash version marker
// that keeps its settings) and waits until its network is up.
inline void start_static_keyboard()
{
    put("/mnt/mtd/Version", "1.0\n");
    put("/mnt/mtd/net_conf", kStaticNetConf);
    if (!keyboard_start(1))
        die("keyboard_start: " + bench_error());
    if (!wait_for(30000, [] { return log_text().find("[send_update_arp]") != std::string::npos; }, 5))
        die("the keyboard's network did not come up");
    sleep_ms(1500);
}

// Keyboard 1's registry with one camera (written before the keyboard starts).
inline void put_one_camera(const char* address, int port, const char* user, const char* password)
{
    CameraList list{};
    std::snprintf(list.entries[0].address, sizeof list.entries[0].address, "%s", address);
    list.entries[0].port = port;
    std::snprintf(list.entries[0].user, sizeof list.entries[0].user, "%s", user);
    std::snprintf(list.entries[0].password, sizeof list.entries[0].password, "%s", password);
    list.count = 1;
    put("/mnt/mtd/save_onvif_dev", std::string(reinterpret_cast<const char*>(&list), sizeof list));
}

// Stops the keyboard and the bench and removes the scratch folder.
inline void finish(const std::string& scratch)
{
    keyboard_stop(1, SIGINT, 8000);
    bench_stop(3000);
    if (!scratch.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
}

} // namespace bench_tool
