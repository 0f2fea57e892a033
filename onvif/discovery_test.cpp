// Discovery on a LAN of network namespaces: a bridge, the keyboard's
// namespace (this test's discovery thread joins it) and cameras in their
// own namespaces. Needs root; skipped otherwise.
#include "onvif/discovery.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "onvif/camera_fixture.h"
#include "sim/backend/test_root.h"

namespace fs = std::filesystem;

namespace {

int run(const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string g_prefix;  // unique per run: namespace and link names
std::string ns(const char* name) { return g_prefix + name; }
std::string ns_path(const char* name) { return "/run/netns/" + ns(name); }

bool ip(std::vector<std::string> args)
{
    args.insert(args.begin(), "ip");
    return run(args) == 0;
}

// Adds namespace `name` with eth0 (veth to the bridge) at `address`.
bool add_host(const char* name, const char* address)
{
    std::string lan_end = g_prefix.substr(0, 6) + name;  // interface names are short
    return ip({"netns", "add", ns(name)}) &&
           ip({"-n", ns("lan"), "link", "add", lan_end, "type", "veth", "peer", "name", "eth0", "netns", ns(name)}) &&
           ip({"-n", ns("lan"), "link", "set", lan_end, "master", "br0", "up"}) &&
           ip({"-n", ns(name), "addr", "add", address, "dev", "eth0"}) &&
           ip({"-n", ns(name), "link", "set", "eth0", "up"}) &&
           ip({"-n", ns(name), "link", "set", "lo", "up"}) &&
           ip({"-n", ns(name), "route", "add", "default", "via", "192.168.1.1"});
}

CameraList read_list(const std::string& path, std::uintmax_t* size)
{
    CameraList list{};
    *size = fs::exists(path) ? fs::file_size(path) : 0;
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(&list), sizeof list);
    return list;
}

// Runs a discovery inside the keyboard's namespace; returns its seconds.
double discover_in_keyboard_namespace()
{
    double seconds = -1;
    std::thread t([&] {
        int fd = open(ns_path("kb").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            return;
        close(fd);
        auto t0 = std::chrono::steady_clock::now();
        OnvifClientDiscovery();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    t.join();
    return seconds;
}

class DiscoveryLan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        g_prefix = "nkd" + std::to_string(getpid() % 100000) + "-";
        ok_ = ip({"netns", "add", ns("lan")}) &&
              ip({"-n", ns("lan"), "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}) &&
              ip({"-n", ns("lan"), "addr", "add", "192.168.1.1/24", "dev", "br0"}) &&
              ip({"-n", ns("lan"), "link", "set", "br0", "up"}) && add_host("kb", "192.168.1.10/24") &&
              add_host("ca", "192.168.1.20/24") && add_host("cb", "192.168.1.30/24");
        char tmpl[] = "/tmp/nk-discovery-root-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ + "/etc");
        nk_set_root(root_.c_str());
    }
    static void TearDownTestSuite()
    {
        if (g_prefix.empty())
            return;
        for (const char* n : {"kb", "ca", "cb", "lan"})
            ip({"netns", "del", ns(n)});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_TRUE(ok_) << "could not build the namespaces";
    }
    void TearDown() override
    {
        for (auto* c : {&a, &b, &c})
            test_camera_stop(*c);
    }

    static inline bool ok_ = false;
    static inline std::string root_;
    TestCamera a, b, c;
};

TEST_F(DiscoveryLan, ThreeCamerasGiveTwoEntriesInArrivalOrder)
{
    // Camera A answers twice; B and C share a host on ports 80 and 8080,
    // B answering before C.
    ASSERT_TRUE(test_camera_start(a, {"--address", "192.168.1.20", "--port", "8000", "--http-port", "0",
                                      "--probe-answers", "2", "--second-xaddr",
                                      "http://[fe80::20]:8000/onvif/device_service"},
                                  ns_path("ca"), false));
    ASSERT_TRUE(test_camera_start(b, {"--address", "192.168.1.30", "--port", "80", "--http-port", "0",
                                      "--probe-delay", "300"},
                                  ns_path("cb"), false));
    ASSERT_TRUE(test_camera_start(c, {"--address", "192.168.1.30", "--port", "8080", "--http-port", "0",
                                      "--probe-delay", "600"},
                                  ns_path("cb"), false));
    const std::string file = root_ + "/etc/real_onvif_dev";
    fs::remove(file);

    double seconds = discover_in_keyboard_namespace();
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 10.0);

    std::uintmax_t size = 0;
    CameraList list = read_list(file, &size);
    EXPECT_EQ(size, 9684u);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.entries[0].address, "192.168.1.20");
    EXPECT_EQ(list.entries[0].port, 8000);
    EXPECT_STREQ(list.entries[1].address, "192.168.1.30");
    EXPECT_EQ(list.entries[1].port, 80);
    EXPECT_EQ(std::memcmp(&DeviceList, &list, sizeof list), 0);
    // Everything beyond address and port is zero.
    CameraList expected{};
    std::memcpy(&expected.entries[0], &list.entries[0], 20);
    std::memcpy(&expected.entries[1], &list.entries[1], 20);
    expected.count = 2;
    EXPECT_EQ(std::memcmp(&expected, &list, sizeof list), 0);
    EXPECT_EQ(onvif_client_discovery_helper("192.168.1.30"), 1);
    EXPECT_EQ(onvif_client_discovery_helper("192.168.1.3"), 0);

    // The probe carries WS-Addressing and no WS-Security.
    auto raw = test_camera_raw(a);
    ASSERT_EQ(raw.size(), 1u) << "one probe, sent once";
    const std::string& probe = raw[0];
    EXPECT_NE(probe.find("MessageID>urn:uuid:"), std::string::npos);
    EXPECT_NE(probe.find(">urn:schemas-xmlsoap-org:ws:2005:04:discovery<"), std::string::npos);
    EXPECT_NE(probe.find(">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe<"), std::string::npos);
    EXPECT_NE(probe.find("Types>tdn:NetworkVideoTransmitter<"), std::string::npos);
    EXPECT_NE(probe.find("Scopes"), std::string::npos);
    EXPECT_EQ(probe.find("Security"), std::string::npos);
    EXPECT_EQ(probe.find("UsernameToken"), std::string::npos);
}

// A broken datagram (cut short, or no XML at all) is one failed answer; the
// answers after it are read on their own and stored.
TEST_F(DiscoveryLan, BrokenDatagramLosesNoOtherAnswer)
{
    for (const char* broken : {"truncated", "garbage"}) {
        SCOPED_TRACE(broken);
        ASSERT_TRUE(test_camera_start(a, {"--address", "192.168.1.20", "--port", "8000", "--http-port", "0",
                                          "--probe-broken", broken},
                                      ns_path("ca"), false));
        ASSERT_TRUE(test_camera_start(b, {"--address", "192.168.1.30", "--port", "80", "--http-port", "0",
                                          "--probe-delay", "300"},
                                      ns_path("cb"), false));
        const double seconds = discover_in_keyboard_namespace();
        EXPECT_LT(seconds, 7.5) << "no receive waited for the rest of the broken datagram";
        ASSERT_EQ(DeviceList.count, 2);
        EXPECT_STREQ(DeviceList.entries[0].address, "192.168.1.20") << "the answer right after the broken one";
        EXPECT_STREQ(DeviceList.entries[1].address, "192.168.1.30");
        test_camera_stop(a);
        test_camera_stop(b);
    }
}

// 120 cameras answering one probe within the WS-Discovery answer delay (or
// all at once): the socket holds the burst, and the registry fills with 110
// distinct cameras.
TEST_F(DiscoveryLan, BurstOfAnswersFillsTheList)
{
    for (const char* jitter : {"500", "0"}) {
        SCOPED_TRACE(std::string("jitter ") + jitter);
        ASSERT_TRUE(test_camera_start(a, {"--address", "192.168.1.20", "--port", "80", "--http-port", "0",
                                          "--fleet", "120", "--probe-jitter", jitter},
                                      ns_path("ca"), false));
        discover_in_keyboard_namespace();
        ASSERT_EQ(DeviceList.count, 110);
        std::set<std::string> seen;
        for (int i = 0; i < DeviceList.count; ++i) {
            const std::string address = DeviceList.entries[i].address;
            EXPECT_EQ(address.rfind("192.168.1.", 0), 0u) << address;
            const int last = std::atoi(address.c_str() + 10);
            EXPECT_TRUE(last >= 20 && last < 140) << address;
            EXPECT_TRUE(seen.insert(address).second) << "twice: " << address;
        }
        test_camera_stop(a);
    }
}

TEST_F(DiscoveryLan, NoAnswerLeavesAnEmptyListAfterAboutSixSeconds)
{
    const std::string file = root_ + "/etc/real_onvif_dev";
    {
        std::ofstream out(file, std::ios::binary);
        out << "old contents";
    }
    DeviceList.count = 3;
    double seconds = discover_in_keyboard_namespace();
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 10.0);
    std::uintmax_t size = 0;
    CameraList list = read_list(file, &size);
    EXPECT_EQ(size, 9684u);
    CameraList empty{};
    EXPECT_EQ(std::memcmp(&empty, &list, sizeof list), 0);
    EXPECT_EQ(DeviceList.count, 0);
}

}  // namespace
