// Cameras that differ from the happy path, against the simulated camera on
// 127.0.0.1: a clock minutes or years off, a camera that reports its local
// time as UTC or wants a token for its clock, cameras that want HTTP
// Digest (MD5, SHA-256) or Basic, wrong passwords; what each request log
// shows, what is learnt for the next request, the failure line, the whole
// call's time, and the new messages against the official schemas.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "onvif/camera_fixture.h"
#include "onvif/camera_session.h"
#include "onvif/device_media.h"
#include "onvif/onvif_addresses.h"
#include "onvif/onvif_context.h"
#include "onvif/onvif_failure.h"
#include "onvif/printed.h"
#include "onvif/request_check.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr long kThreeYears = 3L * 365 * 86400;

class AuthCamera : public ::testing::Test {
protected:
    void start(std::vector<std::string> args, const char* password = "secret")
    {
        args.insert(args.end(), {"--user", "admin", "--password", "secret"});
        ASSERT_TRUE(test_camera_start(cam, args));
        test_camera_entry(camera, cam, "admin", password);
        onvif_session_forget();
    }
    void TearDown() override
    {
        test_camera_stop(cam);
        onvif_session_forget();
    }
    // "Operation auth http" of each request, in order.
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        for (const std::string& line : test_camera_log(cam)) {
            const json j = json::parse(line, nullptr, false);
            if (!j.is_object() || !j.contains("operation"))
                continue;
            std::string r = j.value("operation", "") + " " + j.value("auth", "");
            if (j.contains("http"))
                r += " " + j.value("http", "");
            out.push_back(r);
        }
        return out;
    }
    std::vector<fs::path> raw_files() { return test_camera_raw_files(cam); }

    TestCamera cam;
    CameraEntry camera{};
};

using Log = std::vector<std::string>;

std::string joined(const Log& log)
{
    std::string s;
    for (const auto& l : log)
        s += "\n  " + l;
    return s;
}

// Each kind of camera: the requests of one connection step (capabilities,
// then profiles), what the keyboard learnt, and the line of a failure.
TEST_F(AuthCamera, EachKindOfCameraConnectsOrSaysWhyNot)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* password;
        bool connects;
        Log log;               // the requests the camera saw
        long offset;           // learnt clock offset
        const char* mode;      // learnt authentication
        const char* failure;   // in the failure line
    } cases[] = {
        {"healthy: no extra request", {}, "secret", true,
         {"GetCapabilities ok", "GetProfiles ok"}, 0, "WS-Security", nullptr},
        {"clock 10 minutes fast", {"--clock", "+600"}, "secret", true,
         {"GetCapabilities created", "GetSystemDateAndTime none", "GetCapabilities ok", "GetProfiles ok"}, 600,
         "WS-Security", nullptr},
        {"clock 3 years slow", {"--clock", std::to_string(-kThreeYears)}, "secret", true,
         {"GetCapabilities created", "GetSystemDateAndTime none", "GetCapabilities ok", "GetProfiles ok"},
         -kThreeYears, "WS-Security", nullptr},
        {"a strict window of 2 s", {"--clock", "+600", "--auth-window", "2"}, "secret", true,
         {"GetCapabilities created", "GetSystemDateAndTime none", "GetCapabilities ok", "GetProfiles ok"}, 600,
         "WS-Security", nullptr},
        {"local time in the UTC field", {"--clock", "+600", "--time-zone", "CST-8", "--utc-is-local"}, "secret", true,
         {"GetCapabilities created", "GetSystemDateAndTime none", "GetCapabilities ok", "GetProfiles ok"}, 600,
         "WS-Security", nullptr},
        {"a token wanted for the clock", {"--clock", "+600", "--time-auth"}, "secret", true,
         {"GetCapabilities created", "GetSystemDateAndTime missing", "GetSystemDateAndTime ok", "GetCapabilities ok",
          "GetProfiles ok"},
         600, "WS-Security", nullptr},
        {"wrong password", {}, "wrong", false, {"GetCapabilities digest", "GetSystemDateAndTime none"}, 0,
         "WS-Security", "password refused (its clock agrees)"},
        {"wrong password, clock off", {"--clock", "+600"}, "wrong", false,
         {"GetCapabilities created", "GetSystemDateAndTime none", "GetCapabilities digest"}, 600, "WS-Security",
         "clock off by %ld s"},
        {"digest only, MD5", {"--http-auth", "md5"}, "secret", true,
         {"GetCapabilities ok challenged", "GetCapabilities ok MD5", "GetProfiles ok MD5"}, 0,
         "WS-Security + HTTP Digest", nullptr},
        {"digest only, SHA-256", {"--http-auth", "sha256"}, "secret", true,
         {"GetCapabilities ok challenged", "GetCapabilities ok SHA-256", "GetProfiles ok SHA-256"}, 0,
         "WS-Security + HTTP Digest", nullptr},
        {"digest only, clock off", {"--http-auth", "sha256", "--clock", "-3600"}, "secret", true,
         {"GetCapabilities created challenged", "GetCapabilities created SHA-256", "GetSystemDateAndTime none",
          "GetCapabilities ok SHA-256", "GetProfiles ok SHA-256"},
         -3600, "WS-Security + HTTP Digest", nullptr},
        {"digest wanted for the clock too", {"--http-auth", "md5", "--clock", "+600", "--time-auth"}, "secret", true,
         {"GetCapabilities created challenged", "GetCapabilities created MD5", "GetSystemDateAndTime none MD5",
          "GetCapabilities ok MD5", "GetProfiles ok MD5"},
         600, "WS-Security + HTTP Digest", nullptr},
        {"digest, refusing the token beside it", {"--http-auth", "md5", "--wsse", "refuse-with-digest"}, "secret",
         true,
         {"GetCapabilities ok challenged", "GetCapabilities with-digest MD5", "GetSystemDateAndTime none",
          "GetCapabilities none MD5", "GetProfiles none MD5"},
         0, "HTTP Digest", nullptr},
        {"digest only, wrong password", {"--http-auth", "md5"}, "wrong", false,
         {"GetCapabilities digest challenged", "GetCapabilities digest refused-response"}, 0, "WS-Security",
         "HTTP Digest required, and it refused the user name or password"},
        {"HTTP Basic only", {"--http-auth", "basic"}, "secret", false, {"GetCapabilities ok challenged"}, 0,
         "WS-Security", "does not send (Basic)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.args, c.password);
        int rc = -99;
        const std::string out = printed([&] {
            rc = OnvifCapabilities(&camera);
            if (rc == ONVIF_OK)
                rc = OnvifGetPofiles(&camera);
            else
                onvif_print_failure(&camera);
        });
        EXPECT_EQ(rc == ONVIF_OK, c.connects) << rc << "\n" << out;
        EXPECT_EQ(requests(), c.log) << joined(requests());
        // The camera tells its time in whole seconds, and the exchange takes
        // time of its own: the offset is known within a second.
        const long offset = onvif_session_clock_offset(&camera);
        EXPECT_LE(std::labs(offset - c.offset), 1) << offset;
        EXPECT_STREQ(onvif_auth_mode_name(onvif_session_auth_mode(&camera)), c.mode);
        if (c.offset != 0) {
            EXPECT_NE(out.find("camera clock offset: " + std::to_string(offset) + " s\n"), std::string::npos)
                << out;
        }
        if (c.failure) {
            char failure[160];
            std::snprintf(failure, sizeof failure, c.failure, offset);
            EXPECT_NE(out.find(failure), std::string::npos) << out;
            EXPECT_EQ(onvif_result(rc), OnvifResult::auth_refused) << rc << ": shown as a user or password error";
        }
        for (const fs::path& raw : raw_files())
            EXPECT_EQ(test_read_file(raw).find("Authorization: Basic"), std::string::npos) << "never HTTP Basic: " << raw;
        test_camera_stop(cam);
    }
}

// The camera's clock, once learnt, signs every request; a camera that
// wanted HTTP Digest gets it on every request, each with a nonce count of
// its own; a camera connected after it starts afresh.
TEST_F(AuthCamera, WhatIsLearntServesTheNextRequests)
{
    start({"--clock", "+900", "--http-auth", "sha256"});
    printed([&] { ASSERT_EQ(OnvifCapabilities(&camera), ONVIF_OK); });
    const std::size_t before = requests().size();
    printed([&] {
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(OnvifGetPofiles(&camera), ONVIF_OK);
            DeviceInformation info{};
            ASSERT_EQ(OnvifDeviceInfor(&camera, &info), ONVIF_OK);
        }
    });
    const Log log = requests();
    ASSERT_EQ(log.size(), before + 10) << "one request each" << joined(log);
    for (std::size_t i = before; i < log.size(); ++i)
        EXPECT_NE(log[i].find(" ok SHA-256"), std::string::npos) << log[i];
    std::vector<std::string> counts;
    for (const fs::path& raw : raw_files()) {
        std::smatch m;
        const std::string text = test_read_file(raw);
        if (std::regex_search(text, m, std::regex("nc=([0-9a-f]{8})")))
            counts.push_back(m[1]);
    }
    EXPECT_EQ(std::set<std::string>(counts.begin(), counts.end()).size(), counts.size()) << "no count twice";

    // Another camera (another port) knows nothing of this one.
    CameraEntry other = camera;
    other.port = camera.port + 1;
    EXPECT_EQ(onvif_session_clock_offset(&other), 0);
    EXPECT_EQ(onvif_session_auth_mode(&other), OnvifAuthMode::wsse);
}

// The key scanner, the stick's thread and the text-entry timer may send at
// once: each request signs itself from what was learnt, and a thread that
// finds the challenge busy, or whose nonce count came late, gets a fresh
// challenge; every request is taken.
TEST_F(AuthCamera, ThreadsShareWhatWasLearnt)
{
    start({"--clock", "-900", "--http-auth", "md5"});
    printed([&] { ASSERT_EQ(OnvifCapabilities(&camera), ONVIF_OK); });
    std::atomic<int> failures{0};
    printed([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                // A query that writes no process-wide record.
                DeviceInformation info{};
                for (int i = 0; i < 15; ++i)
                    failures += OnvifDeviceInfor(&camera, &info) != ONVIF_OK;
            });
        for (auto& t : threads)
            t.join();
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(std::labs(onvif_session_clock_offset(&camera) + 900), 1);
    int accepted = 0;
    for (const std::string& r : requests())
        accepted += r == "GetDeviceInformation ok MD5";
    EXPECT_EQ(accepted, 45) << joined(requests());
}

// A remembered digest nonce the camera no longer takes (it started again,
// or the nonce went stale) gets a fresh challenge, and the request goes
// through.
TEST_F(AuthCamera, AForgottenNonceIsAnsweredAfresh)
{
    start({"--http-auth", "md5"});
    printed([&] { ASSERT_EQ(OnvifCapabilities(&camera), ONVIF_OK); });
    const int port = cam.port;
    test_camera_stop(cam);
    ASSERT_TRUE(test_camera_start(cam, {"--user", "admin", "--password", "secret", "--http-auth", "md5", "--port",
                                        std::to_string(port)}));
    ASSERT_EQ(cam.port, port);
    const std::string out = printed([&] { EXPECT_EQ(OnvifGetPofiles(&camera), ONVIF_OK); });
    // The new process's challenges carry another opaque value.
    EXPECT_EQ(requests(), (Log{"GetProfiles ok refused-opaque", "GetProfiles ok MD5"})) << out;
    printed([&] { EXPECT_EQ(OnvifGetPofiles(&camera), ONVIF_OK); });
    const Log log = requests();
    ASSERT_EQ(log.size(), 3u) << joined(log);
    EXPECT_EQ(log.back(), "GetProfiles ok MD5") << "the fresh challenge is remembered";
}

// The tries of one request share its time: a camera that takes 4 s for
// each answer and wants HTTP Digest cannot hold the request longer than
// one request's worst case (17 s).
TEST_F(AuthCamera, RetriesEndWithinTheTimeOfOneRequest)
{
    start({"--http-auth", "md5", "--delay", "4000"});
    const auto t0 = std::chrono::steady_clock::now();
    int rc = 0;
    const std::string out = printed([&] { rc = OnvifCapabilities(&camera); });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 17.5) << out;
    // The retry had the 3 s that were left for each wait: too little for
    // this camera, which is then reported as not answering.
    EXPECT_EQ(rc, SOAP_EOF) << out;
    EXPECT_EQ(onvif_last_failure().kind, OnvifFailureKind::no_answer);
    EXPECT_EQ(requests().size(), 2u) << joined(requests());
}

// A healthy camera's request is exactly what it was before any of this:
// the same HTTP headers (no Authorization) and the same body, apart from
// the token's nonce, time and digest.
TEST_F(AuthCamera, AHealthyCamerasRequestIsUnchanged)
{
    start({});
    printed([&] { ASSERT_EQ(OnvifCapabilities(&camera), ONVIF_OK); });
    const auto files = raw_files();
    ASSERT_EQ(files.size(), 1u);
    std::string raw = test_read_file(files[0]);
    raw = std::regex_replace(raw, std::regex("127\\.0\\.0\\.1:" + std::to_string(cam.port)), "127.0.0.1:PORT");
    raw = std::regex_replace(raw, std::regex("(<wsse:Nonce[^>]*>)[^<]*<"), "$1NONCE<");
    raw = std::regex_replace(raw, std::regex("(<wsse:Password[^>]*>)[^<]*<"), "$1DIGEST<");
    raw = std::regex_replace(raw, std::regex("<wsu:Created>[^<]*<"), "<wsu:Created>CREATED<");
    const fs::path golden = fs::path(NK_GOLDEN_DIR) / "GetCapabilities-request.txt";
    if (std::getenv("NK_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << raw;
        return;
    }
    EXPECT_EQ(raw, test_read_file(golden)) << "compare with " << golden << " (NK_UPDATE_GOLDEN=1 rewrites it)";
}

// The new requests and the camera's clock answer against the official
// schemas: the clock query without a token and with one, a request with
// Created in the camera's time, and requests with HTTP Digest.
TEST_F(AuthCamera, NewMessagesFollowTheSchemas)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--clock", "+600", "--time-auth"},
                                                 std::vector<std::string>{"--http-auth", "sha256", "--clock", "-600"}}) {
        start(args);
        printed([&] { ASSERT_EQ(OnvifCapabilities(&camera), ONVIF_OK); });
        // The camera's answer to the last clock query, asked again.
        const fs::path answers = fs::path(cam.dir) / "answers";
        fs::create_directories(answers);
        const auto files = raw_files();
        const auto clock = std::find_if(files.rbegin(), files.rend(), [](const fs::path& p) {
            return p.filename().string().find("-GetSystemDateAndTime.") != std::string::npos;
        });
        ASSERT_NE(clock, files.rend());
        const std::string answer = http_exchange(cam.port, test_read_file(*clock));
        ASSERT_NE(answer.find("200 OK"), std::string::npos) << answer;
        std::ofstream(answers / clock->filename()) << answer;

        const SchemaCheck check = check_requests({cam.raw_dir, answers.string()}, "secret");
        if (!check.ran)
            GTEST_SKIP() << check.output;
        EXPECT_TRUE(check.passed) << check.output;
        std::printf("check-requests: %s", check_requests_summary(check).c_str());
        test_camera_stop(cam);
    }
}

}  // namespace
