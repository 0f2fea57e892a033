#include "sim/bench/cameras.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "sim/bench/bench.h"
#include "sim/bench/world.h"
#include "sim/camera/camera_config.h"

namespace fs = std::filesystem;

namespace {

struct BenchCamera {
    int host = -1;
    std::string dir;
    std::string address;
    int port = 0;
    std::map<std::string, std::string> settings;  // written to the settings file
};

std::mutex g_mutex;
std::string g_bench;  // state folder of the bench the cameras belong to
std::map<std::string, BenchCamera> g_cameras;

// The cameras of an earlier bench are forgotten when a new one runs.
void forget_old_bench()
{
    if (g_bench != bench_state_dir()) {
        g_cameras.clear();
        g_bench = bench_state_dir();
    }
}

bool apply_options(std::map<std::string, std::string>& settings, const std::vector<std::string>& options)
{
    for (const std::string& option : options) {
        std::string key = option, value = "1";
        auto eq = option.find('=');
        if (eq != std::string::npos) {
            key = option.substr(0, eq);
            value = option.substr(eq + 1);
        }
        if (key.empty() || key.find_first_of("\n\r#") != std::string::npos ||
            value.find_first_of("\n\r") != std::string::npos)
            return fail("bad camera option '" + option + "'");
        if (key == "pass")
            key = "password";
        settings[key] = value;
    }
    return true;
}

std::string settings_text(const BenchCamera& cam)
{
    std::string text;
    for (const auto& [key, value] : cam.settings)
        text += key + "=" + value + "\n";
    return text;
}

bool write_settings(const BenchCamera& cam)
{
    const std::string path = cam.dir + "/camera.conf";
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << settings_text(cam);
        if (!out)
            return fail("cannot write " + tmp);
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec || fail("cannot write " + path);
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A camera starts, and confirms each reload by copying the text it applied
// next to its settings file, in a moment; a busy machine can take longer.
constexpr auto kCameraWait = std::chrono::seconds(30);

bool wait_applied(const std::string& name, const BenchCamera& cam)
{
    const std::string applied = cam.dir + "/camera.conf.applied";
    const std::string want = settings_text(cam);
    const auto deadline = std::chrono::steady_clock::now() + kCameraWait;
    while (file_text(applied) != want) {
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("camera " + name + " did not apply its settings (see " + cam.dir + "/output.log)");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

BenchCamera* find(const std::string& name)
{
    forget_old_bench();
    auto it = g_cameras.find(name);
    if (it == g_cameras.end()) {
        fail("no camera " + name);
        return nullptr;
    }
    return &it->second;
}

bool change(const std::string& name, const std::vector<std::string>& options)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    BenchCamera* cam = find(name);
    if (!cam || !apply_options(cam->settings, options) || !write_settings(*cam))
        return false;
    if (!host_signal(cam->host, SIGHUP))
        return false;
    return wait_applied(name, *cam);
}

// A fleet camera (fleet=N) answers as N cameras at the addresses from its
// own upward: they all go on its interface, in one run of ip.
bool add_fleet_addresses(const BenchCamera& cam)
{
    const auto it = cam.settings.find("fleet");
    const int fleet = it == cam.settings.end() ? 1 : std::atoi(it->second.c_str());
    if (fleet <= 1)
        return true;
    const std::string batch = cam.dir + "/fleet-addresses";
    {
        std::ofstream out(batch);
        for (int i = 1; i < fleet; ++i)
            out << "address add " << camera_fleet_address(cam.address, i) << "/24 dev eth0\n";
    }
    std::string output;
    return host_exec(cam.host, {"ip", "-batch", batch}, &output) == 0 ||
           fail("camera fleet addresses: " + output);
}

}  // namespace

std::string camera_executable()
{
    return (fs::path(bench_firmware_path()).parent_path() / "nk-camera").string();
}

bool camera_add(const std::string& name, const std::string& address, int port,
                const std::vector<std::string>& options)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    forget_old_bench();
    if (g_cameras.count(name))
        return fail("camera " + name + " exists already");
    BenchCamera cam;
    cam.dir = bench_state_dir() + "/cameras/" + name;
    cam.address = address;
    cam.port = port;
    std::error_code ec;
    fs::create_directories(cam.dir, ec);
    if (ec)
        return fail("cannot make " + cam.dir);
    if (!apply_options(cam.settings, options) || !write_settings(cam))
        return false;
    const std::string port_file = cam.dir + "/port";
    fs::remove(port_file, ec);
    fs::remove(cam.dir + "/camera.conf.applied", ec);

    HostSpec spec;
    spec.name = "camera-" + name;
    spec.address = address + "/24";
    spec.log_path = cam.dir + "/output.log";
    spec.argv = {camera_executable(), "--address", address, "--port", std::to_string(port),
                 "--log", cam.dir + "/requests.jsonl", "--raw-dir", cam.dir + "/raw",
                 "--port-file", port_file, "--config", cam.dir + "/camera.conf"};
    cam.host = host_spawn(spec);
    if (cam.host < 0)
        return false;
    if (!add_fleet_addresses(cam))
        return false;
    // Ready once it has bound its ports (and joined the discovery group).
    const auto deadline = std::chrono::steady_clock::now() + kCameraWait;
    while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(port_file))
        return fail("camera " + name + " did not start (see " + spec.log_path + ")");
    g_cameras[name] = cam;
    return true;
}

bool camera_set(const std::string& name, const std::vector<std::string>& options)
{
    return change(name, options);
}

bool camera_stop(const std::string& name) { return change(name, {"stopped=1"}); }
bool camera_start(const std::string& name) { return change(name, {"stopped=0"}); }

std::string camera_log_path(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    BenchCamera* cam = find(name);
    return cam ? cam->dir + "/requests.jsonl" : std::string();
}

std::vector<std::string> camera_names()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    forget_old_bench();
    std::vector<std::string> names;
    for (const auto& [name, cam] : g_cameras)
        names.push_back(name);
    return names;
}

std::vector<BenchCameraInfo> camera_infos()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    forget_old_bench();
    const CameraConfig defaults;
    auto setting = [](const BenchCamera& cam, const char* key, const std::string& otherwise) {
        const auto it = cam.settings.find(key);
        return it == cam.settings.end() ? otherwise : it->second;
    };
    std::vector<BenchCameraInfo> infos;
    for (const auto& [name, cam] : g_cameras) {
        std::string clock = setting(cam, "clock", setting(cam, "clock-offset", "0"));
        const std::string time_auth = setting(cam, "time-auth", "0");
        infos.push_back({name, cam.address, cam.port, setting(cam, "user", defaults.user),
                         setting(cam, "password", defaults.password),
                         setting(cam, "manufacturer", defaults.manufacturer),
                         setting(cam, "model", defaults.model),
                         std::strtol(clock.c_str() + (clock[0] == '+'), nullptr, 10),
                         camera_auth_mode_text(setting(cam, "http-auth", "none"), setting(cam, "wsse", "check"),
                                               time_auth != "0" && time_auth != "false" && time_auth != "off")});
    }
    return infos;
}

std::string camera_auth_mode_text(const std::string& http_auth, const std::string& wsse, bool time_auth)
{
    std::string http;
    if (http_auth == "md5" || http_auth == "digest")
        http = "HTTP Digest MD5";
    else if (http_auth == "sha256" || http_auth == "sha-256")
        http = "HTTP Digest SHA-256";
    else if (http_auth == "basic")
        http = "HTTP Basic";
    std::string text;
    if (http.empty())
        text = wsse == "ignore" ? "none" : "WS-Security";
    else if (wsse == "ignore")
        text = http;
    else if (wsse == "refuse-with-digest")
        text = http + ", refuses WS-Security beside it";
    else
        text = http + " + WS-Security";
    return time_auth ? text + "; clock query authenticated" : text;
}
