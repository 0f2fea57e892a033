// The PTZ and imaging requests against the simulated camera on 127.0.0.1:
// the exact body of every request kind (golden files), the official schemas
// over the requests and the camera's answers, the stop rule, the node
// query, presets and tours, and the lens requests.
#include <unistd.h>

#include <algorithm>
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
#include "onvif/imaging.h"
#include "onvif/onvif_addresses.h"
#include "onvif/onvif_context.h"
#include "onvif/printed.h"
#include "onvif/ptz.h"
#include "onvif/request_check.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class PtzCamera : public ::testing::Test {
protected:
    // Starts the camera (password "secret") and connects as the keyboard
    // does: service addresses, profile, video source with its iris limits.
    void start(std::vector<std::string> args = {}, const char* password = "secret")
    {
        args.insert(args.end(), {"--user", "admin", "--password", "secret", "--min-iris", "-10", "--max-iris",
                                 "2", "--iris", "-4"});
        ASSERT_TRUE(test_camera_start(cam, args));
        test_camera_entry(camera, cam, "admin", "secret");
        ASSERT_EQ(OnvifCapabilities(&camera), ONVIF_OK);
        ASSERT_EQ(OnvifGetPofiles(&camera), ONVIF_OK);
        lens = FocusIris{};
        ASSERT_EQ(OnvifGetVideoSources(&camera, &lens), ONVIF_OK);
        test_camera_entry(camera, cam, "admin", password);
    }
    void TearDown() override { test_camera_stop(cam); }

    std::vector<json> logged(const std::string& operation) { return test_camera_requests(cam, operation); }
    json last(const std::string& operation)
    {
        auto all = logged(operation);
        return all.empty() ? json() : all.back();
    }
    std::vector<fs::path> raw_files() { return test_camera_raw_files(cam); }

    TestCamera cam;
    CameraEntry camera{};
    FocusIris lens{};
};

// One request of each kind the keyboard sends, as the commands send them.
struct RequestKind {
    const char* name;       // golden file name
    const char* operation;  // as the camera logs it
    std::function<int(const CameraEntry*, FocusIris*)> send;
};

const std::vector<RequestKind>& request_kinds()
{
    static const std::vector<RequestKind> kinds = {
        {"ContinuousMove-pan-tilt", "ContinuousMove",
         [](const CameraEntry* c, FocusIris*) { return OnvifContinousMove(c, {0.5f, -0.25f, 0.0f}); }},
        {"Stop-pan-tilt", "Stop", [](const CameraEntry* c, FocusIris*) { return OnvifPtzStop(c); }},
        {"ContinuousMove-zoom", "ContinuousMove",
         [](const CameraEntry* c, FocusIris*) { return OnvifContinousMove(c, {0.5f, 0.3f, -0.5f}); }},
        {"Stop-zoom", "Stop", [](const CameraEntry* c, FocusIris*) { return OnvifPtzStop(c); }},
        {"GetNodes", "GetNodes", [](const CameraEntry* c, FocusIris*) { return OnvifGetNodes(c, &nodes); }},
        {"SetPreset", "SetPreset",
         [](const CameraEntry* c, FocusIris*) {
             std::strcpy(OnvifPresetPara.token, "preset3");
             return OnvifModifyPreset(c, &OnvifPresetPara);
         }},
        {"GotoPreset", "GotoPreset",
         [](const CameraEntry* c, FocusIris*) { return OnvifGotoPreset(c, &OnvifPresetPara); }},
        {"GetPresets", "GetPresets",
         [](const CameraEntry* c, FocusIris*) {
             PresetList = PresetListRecord{};
             return OnvifGetPreset(c, &PresetList);
         }},
        {"CreatePresetTour", "CreatePresetTour",
         [](const CameraEntry* c, FocusIris*) { return OnvifCreatePresetTour(c); }},
        {"GetPresetTours", "GetPresetTours",
         [](const CameraEntry* c, FocusIris*) { return OnvifGetPresetTours(c, &TourList); }},
        {"ModifyPresetTour", "ModifyPresetTour",
         [](const CameraEntry* c, FocusIris*) {
             TourList.current = 0;
             TourEntry& t = TourList.tours[0];
             t.spot_count = 2;
             t.spots[0] = TourSpotEntry{"preset3", 5000, 3};
             t.spots[1] = TourSpotEntry{"preset3", 1500, 9};
             return OnvifModifyPresetTour(c, &TourList);
         }},
        {"OperatePresetTour", "OperatePresetTour",
         [](const CameraEntry* c, FocusIris*) {
             std::strcpy(TourList.start_token, "Tour_1");
             return OnvifOperatePresetTour(c, &TourList);
         }},
        {"SetImagingSettings", "SetImagingSettings",
         [](const CameraEntry* c, FocusIris* lens) {
             lens->iris = -3.0f;
             return OnvifSetVideoSources(c, lens);
         }},
        {"Move", "Move",
         [](const CameraEntry* c, FocusIris* lens) {
             lens->focus_speed = 1.0f;
             return OnvifMove(c, lens);
         }},
        {"ImagingStop", "ImagingStop", [](const CameraEntry* c, FocusIris*) { return OnvifMoveStop(c); }},
    };
    return kinds;
}

// Each request kind's Body as the camera received it equals its golden
// file: exactly the elements the keyboard means to send (no Timeout, no
// space attributes, no Speed on GotoPreset, no PresetName, ...).
// NK_UPDATE_GOLDEN=1 writes the files instead.
TEST_F(PtzCamera, EveryRequestKindSendsExactlyItsGoldenBody)
{
    start();
    const bool update = std::getenv("NK_UPDATE_GOLDEN") != nullptr;
    for (const RequestKind& kind : request_kinds()) {
        SCOPED_TRACE(kind.name);
        const std::size_t before = raw_files().size();
        std::string out = printed([&] { EXPECT_EQ(kind.send(&camera, &lens), ONVIF_OK); });
        const auto files = raw_files();
        ASSERT_EQ(files.size(), before + 1) << out;
        ASSERT_NE(files.back().filename().string().find(std::string("-") + kind.operation + ".txt"), std::string::npos)
            << files.back();
        const std::string body = xml_one_element_a_line(soap_body_of(test_read_file(files.back())));
        const fs::path golden = fs::path(NK_GOLDEN_DIR) / (std::string(kind.name) + ".xml");
        if (update) {
            std::ofstream(golden) << body;
            continue;
        }
        EXPECT_EQ(body, test_read_file(golden)) << "compare with " << golden << " (NK_UPDATE_GOLDEN=1 rewrites it)";
    }
}

// The requests, and the camera's answers to them, against the official
// ONVIF schemas: the camera shares the keyboard's bindings, so only the
// schemas can tell that both read a field the same wrong way.
TEST_F(PtzCamera, RequestsAndTheCamerasAnswersFollowTheSchemas)
{
    start({"--nodes", "-0.5:0.5:-0.25:0.75"});
    for (const RequestKind& kind : request_kinds())
        printed([&] { EXPECT_EQ(kind.send(&camera, &lens), ONVIF_OK) << kind.name; });
    // The same requests again, to keep each answer beside them: the PTZ
    // and imaging answers, and the video source with the iris limits.
    const fs::path answers = fs::path(cam.dir) / "answers";
    fs::create_directories(answers);
    auto answer_checked = [](const fs::path& request) {
        const std::string name = request.filename().string();
        if (name.find("-GetVideoSources.") != std::string::npos)
            return true;
        for (const RequestKind& kind : request_kinds())
            if (name.find(std::string("-") + kind.operation + ".") != std::string::npos)
                return true;
        return false;
    };
    for (const fs::path& request : raw_files()) {
        if (!answer_checked(request))
            continue;
        const std::string answer = http_exchange(cam.port, test_read_file(request));
        ASSERT_NE(answer.find("200 OK"), std::string::npos) << request << "\n" << answer;
        std::ofstream(answers / request.filename()) << answer;
    }
    const SchemaCheck check = check_requests({cam.raw_dir, answers.string()}, "secret");
    if (!check.ran)
        GTEST_SKIP() << check.output;
    EXPECT_TRUE(check.passed) << check.output;
    std::printf("check-requests: %s", check_requests_summary(check).c_str());
}

TEST_F(PtzCamera, StopNamesTheGroupOfTheLastMove)
{
    start();
    struct Case {
        PtzVelocity velocity;
        std::vector<std::pair<const char*, const char*>> move;  // logged arguments; nullptr = absent
        int stop_flag;
        const char* stop_pan_tilt;
        const char* stop_zoom;
    } cases[] = {
        {{0.5f, 0.0f, 0.0f}, {{"PanTilt.x", "0.5"}, {"PanTilt.y", "0"}, {"Zoom.x", nullptr}}, STOP_PAN_TILT,
         "true", "false"},
        {{0.5f, 0.3f, -0.5f}, {{"Zoom.x", "-0.5"}, {"PanTilt.x", nullptr}, {"PanTilt.y", nullptr}}, STOP_ZOOM,
         "false", "true"},
        {{-0.06f, 0.1f, 0.0f}, {{"PanTilt.x", "-0.0599999987"}, {"PanTilt.y", "0.100000001"}}, STOP_PAN_TILT,
         "true", "false"},
        {{0.0f, 0.0f, 0.0f}, {{"PanTilt.x", "0"}, {"PanTilt.y", "0"}}, STOP_PAN_TILT, "true", "false"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(OnvifContinousMove(&camera, c.velocity), ONVIF_OK);
        const json args = last("ContinuousMove")["args"];
        for (auto [key, value] : c.move) {
            if (value)
                EXPECT_EQ(args.value(key, "absent"), value) << key << " " << args;
            else
                EXPECT_FALSE(args.contains(key)) << key << " " << args;
        }
        EXPECT_EQ(StopFlag.load(), c.stop_flag);
        ASSERT_EQ(OnvifPtzStop(&camera), ONVIF_OK);
        const json stop = last("Stop")["args"];
        EXPECT_EQ(stop.value("PanTilt", ""), c.stop_pan_tilt) << stop;
        EXPECT_EQ(stop.value("Zoom", ""), c.stop_zoom) << stop;
    }
    // A move that fails still names its group.
    test_camera_entry(camera, cam, "admin", "wrong");
    const std::string out = printed([&] { EXPECT_NE(OnvifContinousMove(&camera, {0, 0, 0.5f}), ONVIF_OK); });
    EXPECT_NE(out.find("[OnvifContinousMove]["), std::string::npos) << out;
    EXPECT_EQ(StopFlag.load(), STOP_ZOOM);
}

TEST_F(PtzCamera, NodeQueryTakesTheVelocityRangeAndKeepsItWhenItFails)
{
    struct Case {
        std::vector<std::string> options;
        bool ok;
        int max_presets;
        float x_min, x_max, y_min, y_max;  // 9: the values set before stay
    } cases[] = {
        {{}, true, 100, -1, 1, -1, 1},
        {{"--nodes", "-0.5:0.5:-0.25:0.75", "--max-presets", "40"}, true, 40, -0.5f, 0.5f, -0.25f, 0.75f},
        {{"--nodes", "none", "--max-presets", "7"}, true, 7, 9, 9, 9, 9},
        {{"--nodes", "fail"}, false, 100, 9, 9, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "generic" : c.options[1]);
        start(c.options);
        OnvifServerPara = camera;
        nodes.max_presets = 9;
        nodes.x_min = nodes.x_max = nodes.y_min = nodes.y_max = 9;
        const std::string out = printed(KeyboardGetNodes);
        EXPECT_EQ(out.find("get nodes failed!") != std::string::npos, !c.ok) << out;
        EXPECT_EQ(nodes.max_presets, c.max_presets);
        EXPECT_EQ(nodes.x_min, c.x_min);
        EXPECT_EQ(nodes.x_max, c.x_max);
        EXPECT_EQ(nodes.y_min, c.y_min);
        EXPECT_EQ(nodes.y_max, c.y_max);
        test_camera_stop(cam);
    }
}

TEST_F(PtzCamera, PresetsAndToursGoToTheCameraAndComeBack)
{
    start();
    // SetPreset keeps the camera's token; an empty one gets the camera's own name.
    PresetTokenRecord preset{};
    std::strcpy(preset.token, "preset3");
    std::string out = printed([&] { ASSERT_EQ(OnvifModifyPreset(&camera, &preset), ONVIF_OK); });
    EXPECT_NE(out.find("] Modify preset success !\nNamed \"preset3\"\n"), std::string::npos) << out;
    PresetTokenRecord unnamed{};
    printed([&] { ASSERT_EQ(OnvifModifyPreset(&camera, &unnamed), ONVIF_OK); });
    EXPECT_EQ(last("SetPreset")["state"]["presets"].back(), unnamed.token);
    EXPECT_NE(std::strlen(unnamed.token), 0u);
    printed([&] { EXPECT_EQ(OnvifGotoPreset(&camera, &preset), ONVIF_OK); });
    std::strcpy(preset.token, "preset99");
    printed([&] { EXPECT_NE(OnvifGotoPreset(&camera, &preset), ONVIF_OK) << "an unknown preset is a fault"; });

    PresetList = PresetListRecord{};
    printed([&] { ASSERT_EQ(OnvifGetPreset(&camera, &PresetList), ONVIF_OK); });
    EXPECT_STREQ(PresetList.tokens[0], "preset3");
    EXPECT_STREQ(PresetList.tokens[1], unnamed.token);
    EXPECT_STREQ(PresetList.tokens[2], "");

    // Two new tours land in slots 0 and 1; edited spots travel and come back.
    TourList = TourListRecord{};
    printed([&] {
        ASSERT_EQ(OnvifCreatePresetTour(&camera), ONVIF_OK);
        ASSERT_EQ(OnvifCreatePresetTour(&camera), ONVIF_OK);
        ASSERT_EQ(OnvifGetPresetTours(&camera, &TourList), ONVIF_OK);
    });
    EXPECT_EQ(TourList.count, 2);
    EXPECT_STREQ(TourList.tours[0].token, "Tour_1");
    EXPECT_STREQ(TourList.tours[1].token, "Tour_2");
    TourList.current = 1;
    TourList.tours[1].spot_count = 3;
    for (int j = 0; j < 3; ++j)
        TourList.tours[1].spots[j] = TourSpotEntry{"preset3", 1000 * (j + 1), 2};
    out = printed([&] { ASSERT_EQ(OnvifModifyPresetTour(&camera, &TourList), ONVIF_OK); });
    EXPECT_NE(out.find("tourspot:3\n"), std::string::npos) << out;
    const json modified = last("ModifyPresetTour")["args"];
    EXPECT_EQ(modified.value("PresetTour", ""), "Tour_2");
    EXPECT_EQ(modified.value("TourSpot.2.StayTime", ""), "PT0H0M3S");
    TourList.tours[1] = TourEntry{};
    printed([&] { ASSERT_EQ(OnvifGetPresetTours(&camera, &TourList), ONVIF_OK); });
    EXPECT_EQ(TourList.tours[1].spot_count, 3);
    EXPECT_STREQ(TourList.tours[1].spots[2].preset_token, "preset3");
    std::strcpy(TourList.start_token, "Tour_2");
    printed([&] { ASSERT_EQ(OnvifOperatePresetTour(&camera, &TourList), ONVIF_OK); });
    EXPECT_EQ(last("OperatePresetTour")["state"]["tour"], "Tour_2");
    EXPECT_EQ(last("OperatePresetTour")["args"].value("Operation", ""), "Start");

    // A current slot outside the table sends nothing.
    TourList.current = TOUR_SLOTS;
    EXPECT_EQ(OnvifModifyPresetTour(&camera, &TourList), ONVIF_BAD_RECORD);
    EXPECT_EQ(logged("ModifyPresetTour").size(), 1u);

    // Refused answers change no record.
    test_camera_entry(camera, cam, "admin", "wrong");
    const TourListRecord tours_before = TourList;
    const PresetListRecord presets_before = PresetList;
    std::strcpy(preset.token, "preset3");
    printed([&] {
        EXPECT_NE(OnvifGetPresetTours(&camera, &TourList), ONVIF_OK);
        EXPECT_NE(OnvifGetPreset(&camera, &PresetList), ONVIF_OK);
        EXPECT_NE(OnvifModifyPreset(&camera, &preset), ONVIF_OK);
    });
    EXPECT_EQ(std::memcmp(&TourList, &tours_before, sizeof TourList), 0);
    EXPECT_EQ(std::memcmp(&PresetList, &presets_before, sizeof PresetList), 0);
    EXPECT_STREQ(preset.token, "preset3");
}

TEST_F(PtzCamera, LensRequestsNameTheVideoSource)
{
    start();
    EXPECT_FLOAT_EQ(lens.min_iris, -10);
    lens.iris = 1.0f;
    ASSERT_EQ(OnvifSetVideoSources(&camera, &lens), ONVIF_OK);
    json j = last("SetImagingSettings");
    EXPECT_EQ(j["args"], json({{"VideoSourceToken", "VideoSource_1"}, {"Exposure.Mode", "MANUAL"},
                               {"Exposure.MinIris", "-10"}, {"Exposure.MaxIris", "2"}, {"Exposure.Iris", "1"}}));
    EXPECT_EQ(j["state"]["iris"], 1);
    lens.focus_speed = -1.0f;
    ASSERT_EQ(OnvifMove(&camera, &lens), ONVIF_OK);
    EXPECT_EQ(last("Move")["args"].value("Focus.Continuous.Speed", ""), "-1");
    ASSERT_EQ(OnvifMoveStop(&camera), ONVIF_OK);
    EXPECT_EQ(last("ImagingStop")["state"]["velocity"]["focus"], 0);

    // No video source known: the request goes out empty and the fault comes back.
    const std::string saved = ProfileVideo;
    ProfileVideo[0] = '\0';
    const std::string out = printed([&] { EXPECT_NE(OnvifMoveStop(&camera), ONVIF_OK); });
    EXPECT_NE(out.find("[OnvifMoveStop]["), std::string::npos) << out;
    EXPECT_EQ(last("ImagingStop")["args"].value("VideoSourceToken", "absent"), "");
    std::strcpy(ProfileVideo, saved.c_str());
}

}  // namespace
