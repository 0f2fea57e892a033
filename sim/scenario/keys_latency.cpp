// nk-keys-latency: key and stick latencies and the idle load of one
// keyboard on the bench.
//
//   nk-keys-latency [--presses N] [--moves N] [--state DIR]
//
// Key latency: from the key going down in the panel model to the first byte
// the Enter handler sends to the LCD, with the key sound off and on. Stick
// latency: from a deflection to the direction's icon on the control screen.
// Idle load: CPU time of the keyboard process over 10 s on the control
// screen, as a share of one core, per thread, and beside it the floor: what
// the same periodic sleeps (2 ms relative, 10 ms absolute) cost this machine
// with no work at all.
#include "sim/scenario/bench_tool.h"

#include <nlohmann/json.hpp>

#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench_tool;
using nlohmann::json;


std::string keyboard_conf(int buzzer)
{
    return "Language 1\nNetMode 0\nSpeedGrade 0.100000\nCurrentDeviceIP 0.0.0.0\n"
           "CurrentDevicePort 8010\nCurrentDeviceName admin\nCurrentDevicePswd 846\nBuzzer " +
           std::to_string(buzzer) + "\n";
}

size_t log_count(const std::string& part)
{
    const std::string text = log_text();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Starts the keyboard with the given key sound and waits until its panel
// threads run on an up network.
void start_keyboard(int buzzer)
{
    put("/mnt/mtd/Version", "1.0\n");
    put("/mnt/mtd/net_conf", kStaticNetConf);
    put("/mnt/mtd/netkeyboard_conf", keyboard_conf(buzzer));
    const size_t arps = log_count("[send_update_arp]");
    if (!keyboard_start(1))
        die("keyboard_start: " + bench_error());
    if (!wait_for(30000, [&] { return log_count("[send_update_arp]") > arps; }))
        die("the keyboard's network did not come up");
    sleep_ms(1500);
}

void stop_keyboard()
{
    if (!keyboard_stop(1, SIGINT, 8000))
        die("the keyboard did not stop");
}

// Enter presses: time from the key-down request to the first LCD byte.
std::vector<double> key_latencies(int presses)
{
    std::vector<double> ms;
    for (int i = 0; i < presses; ++i) {
        const long bytes = state()["lcd_bytes"].get<long>();
        const auto t0 = Clock::now();
        request("key down enter");
        bool seen = false;
        while (since_ms(t0) < 1000) {
            if (state()["lcd_bytes"].get<long>() != bytes) {
                seen = true;
                break;
            }
            // A short pause: polling without one keeps the keyboard's
            // control thread busy and delays the scanner it is measuring.
            usleep(100);
        }
        const double latency = since_ms(t0);
        request("key up enter");
        if (!seen)
            die("the Enter key drew nothing within 1 s");
        ms.push_back(latency);
        // Let the release (and a beep) finish before the next press.
        wait_for(1000, [&] {
            const long before = state()["lcd_bytes"].get<long>();
            sleep_ms(30);
            return state()["lcd_bytes"].get<long>() == before;
        });
    }
    return ms;
}

// Control screen by a network drop and return (the reconnection shows it).
void control_screen()
{
    const size_t shown = log_count("Device has not added!");
    if (!cable(1, false))
        die("cable pull: " + bench_error());
    if (!wait_for(10000, [] { return state()["lcd"][0] == "NETWORK BROKEN!!!   "; }))
        die("no broken text after the cable pull");
    if (!cable(1, true))
        die("cable plug: " + bench_error());
    if (!wait_for(20000, [&] { return log_count("Device has not added!") > shown; }))
        die("no reconnection after the cable plug");
    sleep_ms(500);
}

std::vector<double> stick_latencies(int moves)
{
    std::vector<double> ms;
    for (int i = 0; i < moves; ++i) {
        request("stick centre");
        if (!wait_for(2000, [] { return state()["icon"] == "none"; }))
            die("the stick's stop did not clear the icon");
        sleep_ms(150 + (i * 37) % 100);  // any phase of the sampler's cycle
        const auto t0 = Clock::now();
        request("stick 100 78");
        bool seen = false;
        while (since_ms(t0) < 2000) {
            if (state()["icon"] == 18) {
                seen = true;
                break;
            }
            usleep(200);
        }
        if (!seen)
            die("no right arrow within 2 s");
        ms.push_back(since_ms(t0));
    }
    request("stick centre");
    return ms;
}

double cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int field = 3; fields >> f; ++field) {
        if (field == 14)
            utime = std::atol(f.c_str());
        if (field == 15) {
            stime = std::atol(f.c_str());
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of a process (exact, from the scheduler's
// own account), keyed by thread name and id.
std::map<std::string, double> thread_seconds(pid_t pid)
{
    std::map<std::string, double> threads;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
        std::ifstream in(entry.path() / "schedstat");
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        double ns = 0;
        if (in >> ns)
            threads[name + "/" + entry.path().filename().string()] = ns / 1e9;
    }
    return threads;
}

void print_idle(pid_t pid)
{
    const double before = cpu_seconds(pid);
    const auto threads_before = thread_seconds(pid);
    sleep_ms(10000);
    const auto threads_after = thread_seconds(pid);
    const double load = (cpu_seconds(pid) - before) / 10.0 * 100.0;
    std::printf("idle on the control screen: %.2f %% of one core (10 s)\n", load);
    std::string busy;
    for (const auto& [thread, seconds] : threads_after) {
        const auto old = threads_before.find(thread);
        const double share = (seconds - (old == threads_before.end() ? 0 : old->second)) / 10.0 * 100.0;
        if (share >= 0.05) {
            char part[64];
            std::snprintf(part, sizeof part, " %s %.2f %%", thread.c_str(), share);
            busy += part;
        }
    }
    std::printf("  threads above 0.05 %%:%s\n", busy.c_str());
    std::fflush(stdout);
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The scanner's and the sampler's sleeps for 10 s with nothing else done:
// the least any keyboard with those two periods can cost on this machine.
void print_floor()
{
    std::atomic<bool> done{false};
    double scan = 0, sample = 0;
    std::thread scanner([&] {
        const double start = thread_cpu_seconds();
        while (!done) {
            timeval tv{0, 2000};
            select(0, nullptr, nullptr, nullptr, &tv);
        }
        scan = thread_cpu_seconds() - start;
    });
    std::thread sampler([&] {
        const double start = thread_cpu_seconds();
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!done) {
            next.tv_nsec += 10 * 1000 * 1000;
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        sample = thread_cpu_seconds() - start;
    });
    sleep_ms(10000);
    done = true;
    scanner.join();
    sampler.join();
    std::printf("the same sleeps with no work: %.2f %% of one core (2 ms loop %.2f %%, 10 ms loop %.2f %%)\n",
                (scan + sample) / 10.0 * 100.0, scan / 10.0 * 100.0, sample / 10.0 * 100.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    g_tool_name = "nk-keys-latency";
    int presses = 200, moves = 50;
    std::string state_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--presses")
            presses = std::atoi(argv[i + 1]);
        else if (arg == "--moves")
            moves = std::atoi(argv[i + 1]);
        else if (arg == "--state")
            state_dir = argv[i + 1];
    }
    if (!tool_args_well_formed(argc, argv, {"--presses", "--moves", "--state"}) || presses < 1 || moves < 1) {
        std::fprintf(stderr, "usage: nk-keys-latency [--presses N] [--moves N] [--state DIR]\n");
        return 2;
    }
    if (state_dir.empty()) {
        char pattern[] = "/tmp/nk-keys-latency-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            die("mkdtemp failed");
        state_dir = std::string(pattern) + "/bench";
    }

    BenchOptions options;
    options.state_dir = state_dir;
    options.start_keyboards = false;
    if (!bench_start(options))
        die("bench_start: " + bench_error());

    start_keyboard(0);
    const MedianP95 quiet = median_p95(key_latencies(presses));
    std::printf("key down to first LCD byte, key sound off: median %.2f ms, p95 %.2f ms (%d presses)\n",
                quiet.median, quiet.p95, presses);
    std::fflush(stdout);
    control_screen();
    const MedianP95 stick = median_p95(stick_latencies(moves));
    std::printf("stick deflection to its icon: median %.1f ms, p95 %.1f ms (%d moves)\n", stick.median,
                stick.p95, moves);
    std::fflush(stdout);
    print_idle(keyboard_pid(1));
    print_floor();
    stop_keyboard();

    start_keyboard(1);
    const MedianP95 loud = median_p95(key_latencies(presses));
    std::printf("key down to first LCD byte, key sound on: median %.2f ms, p95 %.2f ms (%d presses)\n",
                loud.median, loud.p95, presses);
    stop_keyboard();
    bench_stop(3000);
    return 0;
}
