// A bench with one keyboard and the panel, for the browser tests.
//
//   nk-panel-testbench --state-dir DIR [--port P] [--key-sound on|off]
//                      [--network static|dhcp] [--cameras N]
//
// The keyboard's settings start from the factory values; --key-sound off
// silences the key beep, --network static (the default) gives it its
// factory address at once instead of a DHCP attempt that nobody answers.
// --cameras N starts simulated cameras cam1..camN at 192.168.1.21 and on;
// the third is one off the happy path: its clock 10 minutes fast, HTTP
// Digest (SHA-256) wanted.
// A line "poke ARG..." on standard input sends one request to a camera
// from the keyboard's namespace (nk-camera-poke ARG...); "registry N"
// saves cam1..camN in the keyboard's registry and restarts the keyboard
// with it.
// Prints "STATE <keyboard state dir>", "PANEL <url>" and "SANITIZED yes|no"
// (a sanitizer build) once the panel listens, then runs until its standard input ends (or SIGINT/SIGTERM) and
// stops the bench.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/camera_list.h"
#include "sim/bench/bench.h"
#include "sim/bench/cameras.h"
#include "sim/panel/panel_bench.h"

namespace {

// Sanitizer builds run several times slower: timing figures mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// The keyboard settings file with the factory values except the key sound.
bool write_keyboard_settings(const std::string& root, bool key_sound)
{
    std::ofstream out(root + "/mnt/mtd/netkeyboard_conf", std::ios::trunc);
    out << "Language 1\nNetMode 1\nSpeedGrade 0.1\nCurrentDeviceIP 0.0.0.0\n"
           "CurrentDevicePort 8010\nCurrentDeviceName admin\nCurrentDevicePswd 846\n"
        << "Buzzer " << (key_sound ? 1 : 0) << "\n";
    return bool(out);
}

// Settings files written before the first start survive only with the
// flash's version marker in place (otherwise they count as another
// firmware's and are removed).
bool write_version_marker(const std::string& root)
{
    std::ifstream in(root + "/etc/Version", std::ios::binary);
    std::ofstream out(root + "/mnt/mtd/Version", std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return bool(in) && bool(out);
}

// The network settings file with the factory values, addressing as asked.
bool write_network_settings(const std::string& root, bool dhcp)
{
    std::ofstream out(root + "/mnt/mtd/net_conf", std::ios::trunc);
    out << "conn_mod " << (dhcp ? 1 : 0) << "\n"
        << "ipcamIP 192.168.1.212\nipcamIPMask 255.255.255.0\nipcamGatewayIP 192.168.1.1\n"
           "dns0 192.168.1.1\ndns1 192.168.1.1\ndwPPPOE 0\nsPPPoEUser abc\nsPPPoEPassword 846\n"
           "sPPPoEIP 220.68.21.1\nweb_port 80\nvideo_port 8009\nmobi_port 8010\nrtsp_port 554\n"
           "ddns_enable 0\nddnsaddress ddns.example.net\nddnsUser user\nddnsPassword 846\n"
           "ddns_service 1\nUPnP 0\n";
    return bool(out);
}

// The registry with cameras cam1..camN (192.168.1.21 and on, port 80,
// admin/admin).
bool write_registry(const std::string& root, int saved)
{
    CameraList list{};
    for (int i = 0; i < saved; ++i) {
        CameraEntry& e = list.entries[i];
        std::snprintf(e.address, sizeof e.address, "192.168.1.%d", 21 + i);
        e.port = 80;
        std::strcpy(e.user, "admin");
        std::strcpy(e.password, "admin");
    }
    list.count = saved;
    std::ofstream out(root + "/mnt/mtd/save_onvif_dev", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&list), sizeof list);
    return bool(out);
}

// "registry N" on standard input: the keyboard restarted with cam1..camN
// saved. Prints "REGISTRY ok" or "REGISTRY failed".
void registry(std::istringstream& words, int cameras)
{
    int saved = 0;
    const bool ok = (words >> saved) && saved >= 0 && saved <= cameras && keyboard_stop(1, SIGINT) &&
                    write_registry(keyboard_root(1), saved) && keyboard_start(1);
    std::printf("REGISTRY %s\n", ok ? "ok" : "failed");
    std::fflush(stdout);
}

// "poke ARG..." on standard input: nk-camera-poke with those arguments in
// the keyboard's namespace (a client on the LAN). Prints "POKE <status>".
void poke(const std::string& line, int cameras)
{
    std::istringstream words(line);
    std::string word;
    if (!(words >> word))
        return;
    if (word == "registry")
        return registry(words, cameras);
    if (word != "poke")
        return;
    std::vector<std::string> argv = {
        (std::filesystem::path(camera_executable()).parent_path() / "nk-camera-poke").string()};
    while (words >> word)
        argv.push_back(word);
    std::string output;
    const int status = keyboard_exec(1, argv, &output);
    std::printf("POKE %d\n", status);
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: nk-panel-testbench --state-dir DIR [--port P] [--key-sound on|off] [--network static|dhcp] [--cameras N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.start_keyboards = false;
    int port = 0;
    bool key_sound = true;
    bool dhcp = false;
    int cameras = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--state-dir")
            options.state_dir = value;
        else if (arg == "--port")
            port = std::atoi(value.c_str());
        else if (arg == "--key-sound" && (value == "on" || value == "off"))
            key_sound = value == "on";
        else if (arg == "--network" && (value == "static" || value == "dhcp"))
            dhcp = value == "dhcp";
        else if (arg == "--cameras" && std::atoi(value.c_str()) >= 0 && std::atoi(value.c_str()) <= 50)
            cameras = std::atoi(value.c_str());
        else
            return usage();
    }
    if (!bench_start(options)) {
        std::fprintf(stderr, "bench: %s\n", bench_error().c_str());
        return 1;
    }
    int rc = 0;
    if (!write_version_marker(keyboard_root(1)) ||
        (!key_sound && !write_keyboard_settings(keyboard_root(1), false)) ||
        (!dhcp && !write_network_settings(keyboard_root(1), false))) {
        std::fprintf(stderr, "cannot write the keyboard settings\n");
        rc = 1;
    }
    for (int c = 1; rc == 0 && c <= cameras; ++c) {
        const std::vector<std::string> options =
            c == 3 ? std::vector<std::string>{"clock=+600", "http-auth=sha256"} : std::vector<std::string>{};
        if (!camera_add("cam" + std::to_string(c), "192.168.1." + std::to_string(20 + c), 80, options)) {
            std::fprintf(stderr, "camera %d: %s\n", c, bench_error().c_str());
            rc = 1;
        }
    }
    if (rc == 0 && !keyboard_start(1)) {
        std::fprintf(stderr, "keyboard: %s\n", bench_error().c_str());
        rc = 1;
    }
    if (rc == 0 && !panel_start_on_bench(port)) {
        std::fprintf(stderr, "panel: %s\n", panel_error().c_str());
        rc = 1;
    }
    if (rc == 0) {
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::printf("STATE %s\nPANEL %s\nSANITIZED %s\n", keyboard_state_dir(1).c_str(),
                    panel_url().c_str(), kSanitized ? "yes" : "no");
        std::fflush(stdout);
        char buf[256];
        std::string pending;
        while (!g_stop) {
            pollfd p {0, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                poke(line, cameras);
            }
        }
    }
    panel_stop();
    bench_stop(3000);
    return rc;
}
