// The ONVIF client against the simulated camera on 127.0.0.1: context and
// digest, request URLs, result codes, the device and media queries, and the
// memory of a request.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "onvif/camera_fixture.h"
#include "onvif/device_media.h"
#include "onvif/onvif_addresses.h"
#include "onvif/onvif_context.h"
#include "onvif/ptz.h"

namespace {

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

class OnvifCamera : public ::testing::Test {
protected:
    void start(std::vector<std::string> args, const char* user = "admin", const char* password = "secret")
    {
        if (std::find(args.begin(), args.end(), "--user") == args.end()) {
            args.insert(args.end(), {"--user", "admin", "--password", "secret"});
        }
        ASSERT_TRUE(test_camera_start(cam, args));
        test_camera_entry(camera, cam, user, password);
    }
    void TearDown() override { test_camera_stop(cam); }

    TestCamera cam;
    CameraEntry camera{};
};

TEST(OnvifContext, TimeoutBelowOneMeansTenSeconds)
{
    for (auto [given, expected] : {std::pair{0, 10}, {-3, 10}, {1, 1}, {5, 5}}) {
        struct soap* soap = onvif_authentication(nullptr, nullptr, nullptr, given, nullptr);
        ASSERT_NE(soap, nullptr);
        EXPECT_EQ(soap->recv_timeout, expected) << given;
        EXPECT_EQ(soap->send_timeout, expected) << given;
        EXPECT_EQ(soap->connect_timeout, expected) << given;
        EXPECT_EQ(soap->transfer_timeout, expected + ONVIF_TRANSFER_MARGIN) << given;
        EXPECT_EQ(soap->header, nullptr) << "no header without credentials or addressing";
        onvif_release(soap);
    }
}

TEST(OnvifContext, ProbesWithinOneSecondShareTheMessageId)
{
    const char* to = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
    const char* action = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
    for (int attempt = 0; attempt < 3; ++attempt) {
        time_t before = time(nullptr);
        struct SOAP_ENV__Header h1, h2;
        struct soap* a = onvif_authentication(&h1, to, action, 3, nullptr);
        struct soap* b = onvif_authentication(&h2, to, action, 3, nullptr);
        ASSERT_TRUE(a && b);
        std::string id1 = h1.wsa__MessageID, id2 = h2.wsa__MessageID;
        EXPECT_STREQ(h1.wsa__To, to);
        EXPECT_STREQ(h1.wsa__Action, action);
        EXPECT_EQ(a->header, &h1);
        onvif_release(a);
        onvif_release(b);
        EXPECT_TRUE(std::regex_match(id1, std::regex("urn:uuid:[1-9][0-9]{3}d68a-1dd2-11b2-a105-010203040506")))
            << id1;
        if (time(nullptr) != before)
            continue;  // crossed a second boundary: try again
        EXPECT_EQ(id1, id2);
        return;
    }
    FAIL() << "no two probes within one second";
}

TEST(OnvifContext, DeviceServiceUrl)
{
    char url[256];
    onvif_device_service_url(url, sizeof url, "192.168.1.64", 0);
    EXPECT_STREQ(url, "http://192.168.1.64/onvif/device_service");
    onvif_device_service_url(url, sizeof url, "192.168.1.64", 8080);
    EXPECT_STREQ(url, "http://192.168.1.64:8080/onvif/device_service");
    onvif_extension_url(url, sizeof url, "192.168.1.64");
    EXPECT_STREQ(url, "http://192.168.1.64/onvif/onvif_ext");
}

TEST_F(OnvifCamera, CapabilitiesCarryTheDigestTokenAndNoAddressing)
{
    start({});
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    const std::string port = std::to_string(cam.port);
    EXPECT_EQ(std::string(XaddrDevice), "http://127.0.0.1:" + port + "/onvif/device_service");
    EXPECT_EQ(std::string(XaddrMedia), "http://127.0.0.1:" + port + "/onvif/media_service");
    EXPECT_EQ(std::string(XaddrPTZ), "http://127.0.0.1:" + port + "/onvif/ptz_service");
    EXPECT_EQ(std::string(XaddrImaging), "http://127.0.0.1:" + port + "/onvif/imaging_service");
    EXPECT_EQ(std::string(XaddrDeviceIO), "http://127.0.0.1:" + port + "/onvif/deviceio_service");

    auto log = test_camera_log(cam);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(contains(log[0], "\"operation\":\"GetCapabilities\"")) << log[0];
    EXPECT_TRUE(contains(log[0], "\"Category\":\"All\"")) << log[0];
    EXPECT_TRUE(contains(log[0], "\"auth\":\"ok\"")) << log[0];

    auto raw = test_camera_raw(cam);
    ASSERT_EQ(raw.size(), 1u);
    const std::string& r = raw[0];
    EXPECT_TRUE(contains(r, "POST /onvif/device_service ")) << r.substr(0, 200);
    EXPECT_TRUE(contains(r, "wsse:Security"));
    EXPECT_TRUE(contains(r, "<wsse:Username>admin</wsse:Username>"));
    EXPECT_TRUE(contains(r, "#PasswordDigest\""));
    EXPECT_TRUE(contains(r, "<wsse:Nonce"));
    EXPECT_TRUE(contains(r, "<wsu:Created>"));
    EXPECT_FALSE(contains(r, "wsu:Timestamp"));
    EXPECT_FALSE(contains(r, "secret")) << "the password never travels in the clear";
    EXPECT_FALSE(contains(r, "<wsa:MessageID"));
    EXPECT_FALSE(contains(r, "<wsa:To"));
    EXPECT_FALSE(contains(r, "<wsa:Action"));
    EXPECT_TRUE(contains(r, "application/soap+xml")) << "SOAP 1.2";
}

TEST_F(OnvifCamera, EmptyCredentialsStillMakeAnAcceptedToken)
{
    start({"--user", "", "--password", ""}, "", "");
    EXPECT_EQ(OnvifCapabilities(&camera), 0);
    auto raw = test_camera_raw(cam);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_TRUE(contains(raw[0], "UsernameToken"));
    auto log = test_camera_log(cam);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(contains(log[0], "\"auth\":\"ok\"")) << log[0];
}

TEST_F(OnvifCamera, MissingServicesKeepTheirPreviousAddresses)
{
    start({"--omit", "ptz,extension"});
    std::strcpy(XaddrPTZ, "http://192.168.1.9/onvif/ptz_service");
    std::strcpy(XaddrDeviceIO, "http://192.168.1.9/onvif/deviceio");
    std::strcpy(XaddrMedia, "stale");
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    EXPECT_STREQ(XaddrPTZ, "http://192.168.1.9/onvif/ptz_service");
    EXPECT_STREQ(XaddrDeviceIO, "http://192.168.1.9/onvif/deviceio");
    EXPECT_EQ(std::string(XaddrMedia), "http://127.0.0.1:" + std::to_string(cam.port) + "/onvif/media_service");
}

// A camera that never reported a PTZ service leaves no address to send to:
// the request is not sent (the engine would write it to standard output
// and wait for an answer on standard input).
TEST_F(OnvifCamera, NoServiceAddressSendsNothing)
{
    start({"--omit", "ptz"});
    XaddrPTZ[0] = '\0';
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    ASSERT_STREQ(XaddrPTZ, "");
    testing::internal::CaptureStdout();
    const int rc = OnvifPtzStop(&camera);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, ONVIF_BAD_RECORD);
    EXPECT_NE(out.find("no service address: request not sent"), std::string::npos) << out;
    EXPECT_EQ(out.find("<?xml"), std::string::npos) << "no request on standard output";
    EXPECT_EQ(test_camera_log(cam).size(), 1u) << "only the capabilities query came";
}

TEST_F(OnvifCamera, RefusedTokensAreSoapFaults)
{
    // A wrong password is answered with the NotAuthorized fault, with the
    // camera's clock right or an hour off (the keyboard reads the clock
    // and tries once more in the camera's time); the records stay as they
    // were.
    for (const char* clock : {"0", "+3600"}) {
        start({"--clock", clock}, "admin", "wrong");
        std::strcpy(XaddrDevice, "before");
        int rc = OnvifCapabilities(&camera);
        EXPECT_TRUE(rc == SOAP_CLI_FAULT || rc == SOAP_FAULT) << rc;
        EXPECT_EQ(onvif_result(rc), OnvifResult::auth_refused) << rc;
        EXPECT_STREQ(XaddrDevice, "before");
        auto log = test_camera_log(cam);
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(contains(log.back(), "\"auth\":\"digest\"") || contains(log.back(), "GetSystemDateAndTime"))
            << log.back();
        test_camera_stop(cam);
    }
}

TEST_F(OnvifCamera, CommunicationFailuresGiveTheirCodes)
{
    start({});
    int port = cam.port;
    test_camera_stop(cam);
    camera.port = port;
    int stopped = OnvifCapabilities(&camera);
    EXPECT_EQ(stopped, SOAP_TCP_ERROR) << "stopped camera";
    EXPECT_EQ(onvif_result(stopped), OnvifResult::unreachable);

    for (const char* mode : {"--garbage", "--http500"}) {
        start({mode});
        int rc = OnvifCapabilities(&camera);
        EXPECT_NE(rc, 0) << mode;
        EXPECT_NE(rc, SOAP_TCP_ERROR) << mode;
        EXPECT_NE(rc, SOAP_CLI_FAULT) << mode;
        EXPECT_EQ(onvif_result(rc), OnvifResult::other) << mode << " " << rc;
        test_camera_stop(cam);
    }
}

// The text the camera last applied from its --config file (it copies it to
// FILE.applied after each reload), once it is `text` or after 30 s.
std::string applied_settings(const std::string& conf, const std::string& text)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string applied;
    for (;;) {
        std::ifstream in(conf + ".applied");
        applied.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (applied == text || std::chrono::steady_clock::now() >= end)
            return applied;
        usleep(5000);
    }
}

TEST_F(OnvifCamera, CameraSwitchedOffAndOnBySettings)
{
    const std::string conf = "/tmp/nk-camera-switch-" + std::to_string(getpid()) + ".conf";
    std::ofstream(conf) << "manufacturer=First\n";
    start({"--config", conf});
    auto reload = [&](const std::string& text) {
        std::ofstream(conf) << text;
        kill(cam.pid, SIGHUP);
        ASSERT_EQ(applied_settings(conf, text), text);
    };
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    reload("stopped=1\n");
    EXPECT_EQ(OnvifCapabilities(&camera), SOAP_TCP_ERROR);
    reload("stopped=0\nmanufacturer=Second\n");
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    DeviceInformation info{};
    ASSERT_EQ(OnvifDeviceInfor(&camera, &info), 0);
    EXPECT_STREQ(info.manufacturer, "Second");
    std::remove(conf.c_str());
    std::remove((conf + ".applied").c_str());
}

TEST_F(OnvifCamera, SilentCameraEndsAtTheReceiveTimeout)
{
    start({"--silent"});
    auto t0 = std::chrono::steady_clock::now();
    int rc = OnvifCapabilities(&camera);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NE(rc, 0);
    EXPECT_GE(s, 4.5);
    EXPECT_LT(s, 16.0);
}

// A camera that sends its answer one byte a second never lets a read time
// out; the whole request still ends at its deadline, a little after the
// 5 s of the time-outs.
TEST_F(OnvifCamera, TricklingAnswerEndsAtTheRequestDeadline)
{
    start({"--trickle"});
    std::strcpy(XaddrMedia, "before");
    std::atomic<int> rc{0};
    std::atomic<bool> done{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread request([&] {
        rc = OnvifCapabilities(&camera);
        done = true;
    });
    while (!done && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    test_camera_stop(cam);  // ends a request still held, so the thread can end
    request.join();
    EXPECT_LT(s, 9.0) << "the camera held the request";
    EXPECT_GE(s, 4.5);
    EXPECT_NE(rc.load(), 0);
    EXPECT_EQ(onvif_result(rc.load()), OnvifResult::other) << rc.load();
    EXPECT_STREQ(XaddrMedia, "before") << "nothing of the half answer is taken";
}

TEST_F(OnvifCamera, HugeAnswersAreTruncatedToTheFields)
{
    start({"--huge"});
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    EXPECT_EQ(std::strlen(XaddrDevice), 99u);
    EXPECT_EQ(std::string(XaddrDevice).rfind("http://127.0.0.1:", 0), 0u);
    DeviceInformation info{};
    ASSERT_EQ(OnvifDeviceInfor(&camera, &info), 0);
    EXPECT_EQ(std::strlen(info.manufacturer), 31u);
    EXPECT_EQ(std::strlen(info.firmware_version), 49u);
    EXPECT_EQ(std::strlen(info.hardware_id), 49u);
}

TEST_F(OnvifCamera, CapabilityRuleFollowsTheManufacturer)
{
    struct Case {
        const char* manufacturer;
        int no_patterns, no_tours;
    };
    for (Case c : {Case{"ONVIF-IPNC", 1, 1}, Case{"onvif", 1, 0}, Case{"Onvif", 0, 0}, Case{"ONVIF-IPNC2", 0, 0}}) {
        start({"--manufacturer", c.manufacturer, "--model", "M1", "--firmware", "V2", "--serial", "S3",
               "--hardware", "H4"});
        ASSERT_EQ(OnvifCapabilities(&camera), 0);
        OnvifServerPara = camera;
        KeyboardGetDeviceInfo();
        EXPECT_STREQ(DeviceInfo.manufacturer, c.manufacturer);
        EXPECT_STREQ(DeviceInfo.model, "M1");
        EXPECT_STREQ(DeviceInfo.firmware_version, "V2");
        EXPECT_STREQ(DeviceInfo.serial_number, "S3");
        EXPECT_STREQ(DeviceInfo.hardware_id, "H4");
        EXPECT_EQ(DeviceCapability.no_patterns, c.no_patterns) << c.manufacturer;
        EXPECT_EQ(DeviceCapability.no_tours, c.no_tours) << c.manufacturer;
        test_camera_stop(cam);
    }
    // A failed query leaves both flags 0, so tours and patterns are offered.
    DeviceCapability.no_patterns = 1;
    DeviceCapability.no_tours = 1;
    KeyboardGetDeviceInfo();  // the camera is gone
    EXPECT_EQ(DeviceCapability.no_patterns, 0);
    EXPECT_EQ(DeviceCapability.no_tours, 0);
    EXPECT_STREQ(DeviceInfo.manufacturer, "");
}

TEST_F(OnvifCamera, ProfilesTakeTheFirstTokenAndKeepItWhenNoneIsListed)
{
    start({"--profile-token", "MainProfile"});
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    ASSERT_EQ(OnvifGetPofiles(&camera), 0);
    EXPECT_STREQ(ProfileBuffer, "MainProfile");
    test_camera_stop(cam);

    start({"--profile-token", ""});
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    EXPECT_EQ(OnvifGetPofiles(&camera), 0);
    EXPECT_STREQ(ProfileBuffer, "MainProfile");
}

TEST_F(OnvifCamera, VideoSourcesKeepLimitsReportedAsZero)
{
    start({"--video-token", "VS_7", "--min-iris", "0", "--max-iris", "1.5", "--iris", "0.75"});
    ASSERT_EQ(OnvifCapabilities(&camera), 0);
    FocusIris lens{-9.0f, 0.0f, 0.0f, 0.25f};
    ASSERT_EQ(OnvifGetVideoSources(&camera, &lens), 0);
    EXPECT_STREQ(ProfileVideo, "VS_7");
    EXPECT_FLOAT_EQ(lens.min_iris, -9.0f) << "MinIris 0.0 keeps the previous value";
    EXPECT_FLOAT_EQ(lens.max_iris, 1.5f);
    EXPECT_FLOAT_EQ(lens.iris, 0.75f);
    EXPECT_FLOAT_EQ(lens.focus_speed, 0.25f);

    // The keyboard's command fills the process-wide lens record.
    OnvifServerPara = camera;
    FocusIrisPara = FocusIris{};
    KeyboardGetIris();
    EXPECT_FLOAT_EQ(FocusIrisPara.min_iris, 0.0f);
    EXPECT_FLOAT_EQ(FocusIrisPara.max_iris, 1.5f);
}

TEST_F(OnvifCamera, TenThousandRequestsReleaseTheirMemory)
{
    start({});
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(OnvifCapabilities(&camera), 0);
    malloc_trim(0);
    size_t before = mallinfo2().uordblks;
    int failures = 0;
    for (int i = 0; i < 10000; ++i)
        failures += OnvifCapabilities(&camera) != 0;
    malloc_trim(0);
    size_t after = mallinfo2().uordblks;
    EXPECT_EQ(failures, 0);
    EXPECT_LT(after, before + 64 * 1024) << "before " << before << " after " << after;
}

}  // namespace
