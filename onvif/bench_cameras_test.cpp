// Simulated cameras as hosts of the bench LAN, seen from the keyboard's
// namespace: discovery across the bench bridge, the connection queries, a
// camera switched off.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/bench/bench.h"
#include "sim/bench/cameras.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

std::string read(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BenchCameras, DiscoveredAndQueriedFromTheKeyboardNamespace)
{
    char tmpl[] = "/tmp/nk-bench-cameras-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    BenchOptions options;
    options.state_dir = tmpl;
    options.start_keyboards = false;
    options.firmware = NK_FIRMWARE;
    ASSERT_TRUE(bench_start(options)) << bench_error();
    ASSERT_EQ(camera_executable(), fs::path(NK_FIRMWARE).parent_path() / "nk-camera");

    ASSERT_TRUE(camera_add("cam1", "192.168.1.20", 8000, {"probe-answers=2", "manufacturer=onvif"}))
        << bench_error();
    ASSERT_TRUE(camera_add("cam2", "192.168.1.21", 80, {"user=op", "pass=pw"})) << bench_error();
    EXPECT_FALSE(camera_add("cam1", "192.168.1.22", 80, {}));
    // One process answering as two cameras, on two addresses.
    ASSERT_TRUE(camera_add("fleet", "192.168.1.30", 8080, {"fleet=2", "user=op", "pass=pw"})) << bench_error();

    // The keyboard is not running, so its eth0 gets an address by hand.
    ASSERT_EQ(keyboard_exec(1, {"ip", "addr", "add", "192.168.1.50/24", "dev", "eth0"}), 0);
    ASSERT_EQ(keyboard_exec(1, {"ip", "link", "set", "eth0", "up"}), 0);
    ASSERT_EQ(keyboard_exec(1, {"ip", "route", "add", "default", "via", "192.168.1.1"}), 0);

    const std::string root = keyboard_root(1);
    fs::create_directories(root + "/etc");
    std::string out;
    ASSERT_EQ(keyboard_exec(1, {NK_ONVIF_TOOL, "--root", root, "discover"}, &out, 20000), 0) << out;
    EXPECT_TRUE(contains(out, "count 4")) << out;
    EXPECT_TRUE(contains(out, "camera 192.168.1.20:8000")) << out;
    EXPECT_TRUE(contains(out, "camera 192.168.1.21:80")) << out;
    EXPECT_TRUE(contains(out, "camera 192.168.1.30:8080")) << out;
    EXPECT_TRUE(contains(out, "camera 192.168.1.31:8080")) << out;
    EXPECT_EQ(fs::file_size(root + "/etc/real_onvif_dev"), 9684u);
    EXPECT_TRUE(contains(read(camera_log_path("cam1")), "\"operation\":\"Probe\""));

    const std::string password_file = std::string(tmpl) + "/password";
    std::ofstream(password_file) << "pw\n";
    ASSERT_EQ(keyboard_exec(1, {NK_ONVIF_TOOL, "query", "192.168.1.21", "80", "op", "--password-file",
                                password_file},
                            &out, 20000),
              0)
        << out;
    EXPECT_TRUE(contains(out, "Device:http://192.168.1.21:80/onvif/device_service")) << out;
    EXPECT_TRUE(contains(out, "Manufacturer=NK-Sim")) << out;
    EXPECT_TRUE(contains(out, "result 0")) << out;
    const std::string log = read(camera_log_path("cam2"));
    EXPECT_TRUE(contains(log, "\"operation\":\"GetProfiles\",\"args\":{},\"auth\":\"ok\"")) << log;

    // Port 0: the device-service URL without a port reaches the camera on 80.
    EXPECT_EQ(keyboard_exec(1, {NK_ONVIF_TOOL, "query", "192.168.1.21", "0", "op", "--password-file",
                                password_file},
                            &out, 20000),
              0)
        << out;
    EXPECT_TRUE(contains(out, "result 0")) << out;
    std::string last_capabilities;
    for (const auto& e : fs::directory_iterator(fs::path(camera_log_path("cam2")).parent_path() / "raw"))
        if (contains(e.path().filename().string(), "GetCapabilities") && e.path().string() > last_capabilities)
            last_capabilities = e.path().string();
    EXPECT_TRUE(contains(read(last_capabilities), "Host: 192.168.1.21\r\n")) << last_capabilities;

    // The fleet's second camera answers at its own address, and names it.
    ASSERT_EQ(keyboard_exec(1, {NK_ONVIF_TOOL, "query", "192.168.1.31", "8080", "op", "--password-file",
                                password_file},
                            &out, 20000),
              0)
        << out;
    EXPECT_TRUE(contains(out, "Device:http://192.168.1.31:8080/onvif/device_service")) << out;
    EXPECT_TRUE(contains(out, "result 0")) << out;

    ASSERT_TRUE(camera_stop("cam2")) << bench_error();
    keyboard_exec(1, {NK_ONVIF_TOOL, "query", "192.168.1.21", "80", "op", "--password-file", password_file},
                  &out, 20000);
    EXPECT_TRUE(contains(out, "result 28")) << out;
    ASSERT_TRUE(camera_start("cam2")) << bench_error();
    EXPECT_EQ(keyboard_exec(1, {NK_ONVIF_TOOL, "query", "192.168.1.21", "80", "op", "--password-file",
                                password_file},
                            &out, 20000),
              0)
        << out;

    bench_stop(2000);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

}  // namespace
