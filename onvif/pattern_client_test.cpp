// The vendor extension's pattern requests against the simulated camera.
// They go to port 80 whatever the camera's ONVIF port, so the test runs in
// a network namespace of its own, where 127.0.0.1:80 is free (needs root;
// skipped otherwise): the URL, the SOAP action and the exact body of every
// request kind (golden files), what the list answer leaves in TokenPattern,
// and the refresh command.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "onvif/camera_fixture.h"
#include "onvif/device_media.h"
#include "onvif/onvif_addresses.h"
#include "onvif/onvif_context.h"
#include "onvif/patterns.h"
#include "onvif/printed.h"
#include "onvif/request_check.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// This process (its main thread, where the tests run, and the cameras it
// starts) moves to a network namespace of its own with the loopback up.
bool private_loopback()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    close(fd);
    return up;
}

class PatternCamera : public ::testing::Test {
protected:
    static void SetUpTestSuite() { namespace_ok_ = private_loopback(); }

    void SetUp() override
    {
        if (!namespace_ok_)
            GTEST_SKIP() << "needs root for a network namespace of its own (port 80)";
    }
    void TearDown() override { test_camera_stop(cam); }

    // A camera on an ONVIF port of its own choosing and on port 80, with
    // the profile the keyboard learnt at connection.
    void start(std::vector<std::string> args = {})
    {
        test_camera_stop(cam);
        args.insert(args.end(), {"--http-port", "80", "--user", "admin", "--password", "secret"});
        ASSERT_TRUE(test_camera_start(cam, args));
        test_camera_entry(camera, cam, "admin", "secret");
        std::strcpy(ProfileBuffer, "Profile_1");
    }

    std::vector<json> logged(const std::string& operation) { return test_camera_requests(cam, operation); }

    static inline bool namespace_ok_ = false;
    TestCamera cam;
    CameraEntry camera{};
};

struct RequestKind {
    const char* operation;
    int (*send)(const CameraEntry*);
    const char* success;  // the line printed on success
};

const RequestKind kKinds[] = {
    {"GetPatterns", OnvifGetPatterns, "Get patterns success !"},
    {"StartRecordPattern", OnvifStartPatterns, "Start record patterns success !"},
    {"StopRecordPattern", OnvifStopPatterns, "Stop record patterns success !"},
    {"RunPattern", OnvifRunPatterns, "Run patterns success !"},
};

// Each request goes to /onvif/onvif_ext on port 80 (the camera's ONVIF
// port is another), carries the extension's SOAP action, and its Body as
// the camera received it equals its golden file. NK_UPDATE_GOLDEN=1 writes
// the files instead.
TEST_F(PatternCamera, EveryRequestGoesToPort80WithItsActionAndGoldenBody)
{
    start();
    ASSERT_NE(cam.port, 80);
    TokenPattern[0] = '\0';
    const bool update = std::getenv("NK_UPDATE_GOLDEN") != nullptr;
    for (const RequestKind& kind : kKinds) {
        SCOPED_TRACE(kind.operation);
        const std::string out = printed([&] { EXPECT_EQ(kind.send(&camera), ONVIF_OK); });
        EXPECT_NE(out.find(std::string("] ") + kind.success + "\n"), std::string::npos) << out;
        const auto requests = logged(kind.operation);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].value("port", 0), 80);
        EXPECT_EQ(requests[0].value("auth", ""), "ok");

        const std::vector<std::string> raw = test_camera_raw(cam);
        ASSERT_FALSE(raw.empty());
        const std::string& request = raw.back();
        EXPECT_EQ(request.rfind("POST /onvif/onvif_ext HTTP/1.1\r\n", 0), 0u) << request.substr(0, 80);
        EXPECT_NE(request.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << "no port in the URL";
        const std::string action = onvif_extension_action(kind.operation);
        EXPECT_EQ(action, std::string(NK_ONVIF_EXT_WSDL_NS) + "/" + kind.operation);
        EXPECT_NE(request.find("action=\"" + action + "\""), std::string::npos) << request.substr(0, 400);

        const std::string body = xml_one_element_a_line(soap_body_of(request));
        const fs::path golden = fs::path(NK_GOLDEN_DIR) / (std::string(kind.operation) + ".xml");
        if (update) {
            std::ofstream(golden) << body;
            continue;
        }
        EXPECT_EQ(body, test_read_file(golden)) << "compare with " << golden << " (NK_UPDATE_GOLDEN=1 rewrites it)";
    }
    EXPECT_EQ(logged("RunPattern")[0]["state"].value("pattern", ""), "running Pattern_1");

    // The envelopes and their UsernameTokens against the official schemas
    // (the extension's own Body has no published schema to check).
    const SchemaCheck check = check_requests({cam.raw_dir}, "secret");
    if (!check.ran)
        GTEST_SKIP() << check.output;
    EXPECT_TRUE(check.passed) << check.output;
}

// What a list answer leaves in TokenPattern, and what is printed.
TEST_F(PatternCamera, ListAnswersTakeOnlyAFirstPatternWithAToken)
{
    struct Case {
        const char* patterns;  // the camera's list ("-": a pattern without a token)
        const char* printed;   // after the success line
        const char* token;     // TokenPattern afterwards (it held "Old_1")
    } cases[] = {
        {"", "Pattern cnt=0\n*****", "Old_1"},
        {"-,Pattern_2", "Pattern cnt=2\n*****", "Old_1"},
        {"Pattern_9,Pattern_2", "Pattern cnt=2\nPattern is Pattern_9\n*****", "Pattern_9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patterns);
        start({"--patterns", c.patterns});
        std::strcpy(TokenPattern, "Old_1");
        int rc = -1;
        const std::string out = printed([&] { rc = OnvifGetPatterns(&camera); });
        EXPECT_EQ(rc, ONVIF_OK);
        EXPECT_NE(out.find(std::string("] Get patterns success !\n") + c.printed), std::string::npos) << out;
        EXPECT_STREQ(TokenPattern, c.token);
    }
}

// KeyboardGetPattern asks only a camera that has patterns, reports a failed
// list and keeps the token; start, stop and run name that token.
TEST_F(PatternCamera, RefreshSkipsCamerasWithoutPatternsAndKeepsTheTokenOnFailure)
{
    start({"--patterns", "Pattern_4"});
    OnvifServerPara = camera;
    DeviceCapability.no_patterns = 1;
    std::strcpy(TokenPattern, "Old_1");
    EXPECT_EQ(printed(KeyboardGetPattern), "");
    EXPECT_TRUE(logged("GetPatterns").empty());

    DeviceCapability.no_patterns = 0;
    printed(KeyboardGetPattern);
    EXPECT_STREQ(TokenPattern, "Pattern_4");
    printed([&] { EXPECT_EQ(OnvifStartPatterns(&camera), ONVIF_OK); });
    EXPECT_EQ(logged("StartRecordPattern")[0]["args"].value("PatternToken", ""), "Pattern_4");

    test_camera_entry(OnvifServerPara, cam, "admin", "wrong");
    const std::string out = printed(KeyboardGetPattern);
    EXPECT_NE(out.find("[OnvifGetPatterns]["), std::string::npos) << out;
    EXPECT_NE(out.find("get patterns failed!\n"), std::string::npos) << out;
    EXPECT_STREQ(TokenPattern, "Pattern_4");
    DeviceCapability.no_patterns = 0;
}

}  // namespace
