// The panel server against a stand-in keyboard control socket: what the
// page's input turns into, what it refuses, and what the event stream and
// the state request carry.
#include "sim/panel/panel_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>
#include <httplib.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// A keyboard's control socket that answers "state" and "dots" from fields
// the test sets and records every other request.
struct FakeKeyboard {
    std::string dir;
    std::mutex lock;
    std::string line1 = "Searching onvif     ", line2 = "                    ";
    int seq = 1;
    std::vector<std::string> received;
    // The key scanner: "key seen" answers unread for this many polls, then
    // read; every poll counts as a row read.
    int busy_polls = 0;
    uint64_t row_reads = 0;
    std::atomic<bool> stop {false};
    int listen_fd = -1;
    std::thread thread;

    FakeKeyboard()
    {
        char templ[] = "/tmp/panel-test-XXXXXX";
        dir = mkdtemp(templ);
        listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const std::string path = dir + "/control.sock";
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listen_fd, 8);
        thread = std::thread([this] { serve(); });
    }
    ~FakeKeyboard()
    {
        stop = true;
        thread.join();
        close(listen_fd);
        std::system(("rm -rf " + dir).c_str());
    }
    void set_lcd(const std::string& a, const std::string& b)
    {
        std::lock_guard<std::mutex> g(lock);
        line1 = a;
        line2 = b;
        ++seq;
    }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
    std::string answer(const std::string& line)
    {
        std::lock_guard<std::mutex> g(lock);
        if (line == "state")
            return json {{"ok", true}, {"lcd", {line1, line2}}, {"icon", "none"}, {"led", false},
                         {"buzzer", false}, {"beeps", 0}, {"backlight", true}, {"seq", seq}}.dump();
        if (line == "dots")
            return json {{"ok", true}, {"width", 160}, {"height", 32},
                         {"rows", std::vector<std::string>(32, std::string(40, 'f'))}}.dump();
        if (line.rfind("key seen ", 0) == 0) {
            const bool read = busy_polls == 0;
            if (!read)
                --busy_polls;
            return json {{"ok", true}, {"seen", read}, {"row_reads", ++row_reads}}.dump();
        }
        received.push_back(line);
        if (line.rfind("key ", 0) == 0 && line != "key release-all")
            return json {{"ok", true}, {"row_reads", row_reads}}.dump();
        return R"({"ok":true})";
    }
    void serve()
    {
        std::vector<pollfd> fds {{listen_fd, POLLIN, 0}};
        std::vector<std::string> pending {""};
        while (!stop) {
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = fds.size(); i-- > 0;) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                if (i == 0) {
                    fds.push_back({accept(listen_fd, nullptr, nullptr), POLLIN, 0});
                    pending.push_back("");
                    continue;
                }
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<long>(i));
                    pending.erase(pending.begin() + static_cast<long>(i));
                    continue;
                }
                pending[i].append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = pending[i].find('\n')) != std::string::npos) {
                    const std::string reply = answer(pending[i].substr(0, nl)) + "\n";
                    pending[i].erase(0, nl + 1);
                    (void)!write(fds[i].fd, reply.data(), reply.size());
                }
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            close(fds[i].fd);
    }
};

struct PanelServer : ::testing::Test {
    FakeKeyboard keyboard;
    bool cable = true;
    std::string camera_log;

    void SetUp() override
    {
        camera_log = keyboard.dir + "/cam1.jsonl";
        PanelOptions options;
        options.port = 0;
        options.hooks.state_dir = [this](int) { return keyboard.dir; };
        options.hooks.cable_plugged = [this](int) { return cable; };
        options.hooks.set_cable = [this](int, bool plugged) { cable = plugged; return true; };
        options.cameras.push_back({"cam1", "192.168.1.20:80", camera_log, keyboard.dir + "/raw", "admin",
                                   "alpha", "ONVIF-IPNC", "IPNC-PTZ", -600, "HTTP Digest MD5 + WS-Security"});
        ASSERT_TRUE(panel_start(options)) << panel_error();
    }
    void TearDown() override { panel_stop(); }

    httplib::Client client() { return httplib::Client("127.0.0.1", panel_port()); }

    int post(const std::string& path, const std::string& body,
             const std::string& type = "application/json")
    {
        auto res = client().Post(path.c_str(), body, type.c_str());
        return res ? res->status : -1;
    }

    json state()
    {
        auto res = client().Get("/api/state?kb=1");
        return res ? json::parse(res->body) : json();
    }

    // Waits up to 2 s for `pred(state)`.
    template <typename Pred>
    json wait_state(Pred pred)
    {
        json s;
        for (int i = 0; i < 200; ++i) {
            s = state();
            if (pred(s))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return s;
    }
};

TEST_F(PanelServer, InputBecomesControlRequestsAndBadInputIsRefused)
{
    struct Case {
        const char* path;
        const char* body;
        int status;
        const char* request;  // what the keyboard must receive, "" for nothing
    };
    const Case cases[] = {
        {"/api/key", R"({"kb":1,"name":"search","action":"down"})", 200, "key down search"},
        {"/api/key", R"({"name":"dot","action":"up"})", 200, "key up dot"},
        {"/api/key", R"({"name":"search release-all","action":"down"})", 400, ""},
        {"/api/key", R"({"name":"search\nreboot-request","action":"down"})", 400, ""},
        {"/api/key", R"({"name":"enter","action":"hold"})", 400, ""},
        {"/api/key", R"({"kb":2,"name":"enter","action":"down"})", 400, ""},
        {"/api/stick", R"({"pan":150,"tilt":60})", 200, "stick 150 60"},
        {"/api/stick", R"({"centre":true})", 200, "stick centre"},
        {"/api/stick", R"({"pan":150,"tilt":256})", 400, ""},
        {"/api/stick", R"({"pan":"150 60","tilt":1})", 400, ""},
        {"/api/rocker", R"({"position":"tele"})", 200, "rocker tele"},
        {"/api/rocker", R"({"position":"up"})", 400, ""},
        {"/api/button", R"({"action":"down"})", 200, "button down"},
        {"/api/release", R"({})", 200, "key release-all"},
        {"/api/key", "not json", 400, ""},
    };
    for (const Case& c : cases) {
        const size_t before = keyboard.requests().size();
        EXPECT_EQ(post(c.path, c.body), c.status) << c.path << " " << c.body;
        const auto after = keyboard.requests();
        if (*c.request) {
            ASSERT_EQ(after.size(), before + 1) << c.body;
            EXPECT_EQ(after.back(), c.request);
        } else {
            EXPECT_EQ(after.size(), before) << c.body;
        }
    }
    // A form post (what a foreign page can send without asking) is refused.
    EXPECT_EQ(post("/api/key", R"({"name":"search","action":"down"})", "text/plain"), 415);
    // So is a request for another host name (DNS rebinding).
    httplib::Headers foreign {{"Host", "evil.example:80"}};
    auto res = client().Post("/api/key", foreign, R"({"name":"search","action":"down"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(keyboard.requests().size(), 7u);
}

// A click while the keyboard is busy: the key goes up only once the scanner
// has read it, and the next key goes down only after a read since then.
TEST_F(PanelServer, KeysWaitForTheScanner)
{
    {
        std::lock_guard<std::mutex> g(keyboard.lock);
        keyboard.busy_polls = 5;
    }
    EXPECT_EQ(post("/api/key", R"({"name":"4","action":"down"})"), 200);
    EXPECT_EQ(post("/api/key", R"({"name":"4","action":"up"})"), 200);
    uint64_t reads_at_up = 0;
    {
        std::lock_guard<std::mutex> g(keyboard.lock);
        EXPECT_EQ(keyboard.busy_polls, 0) << "the up waited until the key was read";
        reads_at_up = keyboard.row_reads;
    }
    EXPECT_EQ(post("/api/key", R"({"name":"4","action":"down"})"), 200);
    std::lock_guard<std::mutex> g(keyboard.lock);
    EXPECT_GT(keyboard.row_reads, reads_at_up) << "the next down waited for a read";
    EXPECT_EQ(keyboard.received, (std::vector<std::string> {"key down 4", "key up 4", "key down 4"}));
}

TEST_F(PanelServer, EventStreamStartsWithTheStateAndCarriesChanges)
{
    std::mutex lock;
    std::string stream;
    std::atomic<bool> changed {false};
    auto received = [&] {
        std::lock_guard<std::mutex> g(lock);
        return stream;
    };
    std::thread reader([&] {
        client().Get("/events?kb=1", [&](const char* data, size_t n) {
            std::lock_guard<std::mutex> g(lock);
            stream.append(data, n);
            return !changed || stream.find("Searched CAM: 01/03 ") == std::string::npos;
        });
    });
    // The first panel event is the current screen.
    for (int i = 0; i < 200 && received().find("Searching onvif") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(received().find("event: hello"), std::string::npos);
    EXPECT_NE(received().find("Searching onvif"), std::string::npos);
    const auto t0 = std::chrono::steady_clock::now();
    changed = true;
    keyboard.set_lcd("Searching onvif     ", "Searched CAM: 01/03 ");
    reader.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 200);
    EXPECT_NE(received().find("\"dots\":[\"ffff"), std::string::npos);
}

TEST_F(PanelServer, StateFollowsCableLogAndCameraLog)
{
    EXPECT_EQ(post("/api/cable", R"({"plugged":false})"), 200);
    EXPECT_FALSE(cable);
    json s = wait_state([](const json& j) { return j.contains("status") && j["status"]["cable"] == false; });
    EXPECT_EQ(s["status"]["cable"], false);
    EXPECT_EQ(s["status"]["phase"], "running");

    std::ofstream(keyboard.dir + "/keyboard.log") << "Keyboard Mode : 48\n";
    std::ofstream(camera_log) << R"({"op":"SetPreset","args":{"PresetToken":"preset3"}})" "\n"
                              << R"({"op":"GotoPreset","args":{"PresetToken":"pre)";  // unfinished
    s = wait_state([](const json& j) {
        return j.value("log", "").find("Keyboard Mode") != std::string::npos &&
               !j["cameras"].empty() && j["cameras"][0]["requests"] == 1;
    });
    EXPECT_NE(s.value("log", "").find("Keyboard Mode : 48"), std::string::npos);
    ASSERT_EQ(s["cameras"].size(), 1u);
    EXPECT_EQ(s["cameras"][0]["presets"], json::array({"preset3"}));
    EXPECT_EQ(s["cameras"][0]["last_preset"], "");  // the half-written line waits
    std::ofstream(camera_log, std::ios::app) << R"(set3"}})" "\n";
    s = wait_state([](const json& j) { return j["cameras"][0]["requests"] == 2; });
    EXPECT_EQ(s["cameras"][0]["last_preset"], "preset3");
}

TEST_F(PanelServer, CardCarriesTheAccountClockAuthAndTheKeyboardItsCurrentCamera)
{
    std::ofstream(camera_log) << R"({"operation":"GetProfiles","args":{},"auth":"ok","raw":"000001-GetProfiles.txt"})" "\n";
    json s = wait_state([](const json& j) {
        return !j["cameras"].empty() && j["cameras"][0]["requests"] == 1 && j.contains("status") &&
               j["status"].contains("camera");
    });
    ASSERT_EQ(s["cameras"].size(), 1u);
    EXPECT_EQ(s["cameras"][0]["address"], "192.168.1.20:80");
    EXPECT_EQ(s["cameras"][0]["user"], "admin");
    EXPECT_EQ(s["cameras"][0]["password"], "alpha");
    EXPECT_EQ(s["cameras"][0]["manufacturer"], "ONVIF-IPNC");
    EXPECT_EQ(s["cameras"][0]["clock_offset"], -600);
    EXPECT_EQ(s["cameras"][0]["auth_mode"], "HTTP Digest MD5 + WS-Security");
    EXPECT_EQ(s["cameras"][0]["last"][0]["raw"], "000001-GetProfiles.txt");
    EXPECT_EQ(s["status"]["camera"], "");
    // The keyboard saves its current camera on a successful connection.
    std::filesystem::create_directories(keyboard.dir + "/root/mnt/mtd");
    std::ofstream(keyboard.dir + "/root/mnt/mtd/netkeyboard_conf")
        << "Language 0\nCurrentDeviceIP 192.168.1.20\nCurrentDevicePort 80\nCurrentDeviceName admin\n";
    s = wait_state([](const json& j) { return j["status"]["camera"] == "192.168.1.20:80"; });
    EXPECT_EQ(s["status"]["camera"], "192.168.1.20:80");
}

TEST_F(PanelServer, RawRequestsAreServedByCheckedNameOnly)
{
    std::filesystem::create_directories(keyboard.dir + "/raw");
    std::ofstream(keyboard.dir + "/raw/000001-GetProfiles.txt") << "POST /onvif/media_service HTTP/1.1\r\n";
    std::ofstream(keyboard.dir + "/secret.txt") << "not for the page";
    auto res = client().Get("/api/raw?camera=cam1&file=000001-GetProfiles.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "POST /onvif/media_service HTTP/1.1\r\n");
    for (const char* bad : {"../secret.txt", "000001-..%2Fsecret.txt", "000001-GetProfiles.txt%00", "1-Probe.txt",
                            "000001-Get/Profiles.txt", "000001-.txt"}) {
        res = client().Get((std::string("/api/raw?camera=cam1&file=") + bad).c_str());
        ASSERT_TRUE(res) << bad;
        EXPECT_EQ(res->status, 400) << bad;
    }
    res = client().Get("/api/raw?camera=cam1&file=000002-GetProfiles.txt");
    EXPECT_EQ(res ? res->status : -1, 404);
    res = client().Get("/api/raw?camera=cam9&file=000001-GetProfiles.txt");
    EXPECT_EQ(res ? res->status : -1, 404);
}

}  // namespace
