#include "sim/panel/camera_log.h"

#include <gtest/gtest.h>

namespace {

CameraView replay(const std::string& text)
{
    CameraView view;
    camera_apply_lines(view, text);
    return view;
}

TEST(CameraLog, MovesAndStopsFollowTheRequests)
{
    CameraView v = replay(
        R"({"time":"10:00:00.100","op":"ContinuousMove","args":{"Velocity":{"PanTilt":{"x":0.5,"y":-0.25}}},"auth":true})" "\n"
        R"({"time":"10:00:00.200","op":"ContinuousMove","args":{"Velocity":{"Zoom":{"x":0.75}}},"auth":true})" "\n");
    // ONVIF names the zoom speed Zoom.x: it must not be read as a pan speed.
    EXPECT_DOUBLE_EQ(v.zoom_speed, 0.75);
    EXPECT_DOUBLE_EQ(v.pan_speed, 0.0);
    v = replay(
        R"({"op":"tptz:ContinuousMove","args":{"x":0.5,"y":-0.25,"zoom":0}})" "\n");
    EXPECT_DOUBLE_EQ(v.pan_speed, 0.5);
    EXPECT_DOUBLE_EQ(v.tilt_speed, -0.25);
    camera_apply_line(v, R"({"op":"Stop","args":{"PanTilt":true,"Zoom":false}})");
    EXPECT_DOUBLE_EQ(v.pan_speed, 0.0);
    EXPECT_DOUBLE_EQ(v.tilt_speed, 0.0);
    camera_apply_line(v, R"({"op":"Move","args":{"VideoSourceToken":"vs","speed":-0.3}})");
    EXPECT_DOUBLE_EQ(v.focus_speed, -0.3);
    camera_apply_line(v, R"({"op":"timg:Stop","args":{"VideoSourceToken":"vs"}})");
    EXPECT_DOUBLE_EQ(v.focus_speed, 0.0);
    EXPECT_EQ(v.requests, 4);
}

TEST(CameraLog, FlatDottedArgumentsAsTheSimulatedCameraWritesThem)
{
    const CameraView v = replay(
        R"({"time":1766269000.125,"operation":"ContinuousMove","args":{"ProfileToken":"prof0","PanTilt.x":"-0.400000","PanTilt.y":"0.200000"},"auth":"ok"})" "\n"
        R"({"time":1766269000.250,"operation":"ContinuousMove","args":{"ProfileToken":"prof0","Zoom.x":"0.300000"},"auth":"digest"})" "\n");
    EXPECT_DOUBLE_EQ(v.pan_speed, -0.4);
    EXPECT_DOUBLE_EQ(v.tilt_speed, 0.2);
    EXPECT_DOUBLE_EQ(v.zoom_speed, 0.0) << "a refused request moves nothing";
    ASSERT_EQ(v.last.size(), 2u);
    EXPECT_EQ(v.last[0].time, "1766269000.125");
    EXPECT_EQ(v.last[0].auth, 1);
    EXPECT_EQ(v.last[1].auth, 0);
}

TEST(CameraLog, PresetsToursPatternsAndReportedState)
{
    const CameraView v = replay(
        R"({"op":"SetPreset","args":{"PresetToken":"preset1"}})" "\n"
        R"({"op":"SetPreset","args":{"PresetToken":"preset2"}})" "\n"
        R"({"op":"SetPreset","args":{"PresetToken":"preset1"}})" "\n"
        R"({"op":"GotoPreset","args":{"PresetToken":"preset2"}})" "\n"
        R"({"op":"OperatePresetTour","args":{"PresetTourToken":"tour1","Operation":"Start"}})" "\n"
        R"({"op":"RunPattern","args":{"PatternToken":"pat1"}})" "\n"
        R"({"op":"GetPresets","args":{},"state":{"pan":0.2,"tilt":-0.1,"zoom":0.4,"focus":0.6,"iris":3}})" "\n");
    EXPECT_EQ(v.presets, (std::vector<std::string> {"preset1", "preset2"}));
    EXPECT_EQ(v.last_preset, "preset2");
    EXPECT_EQ(v.tour, "tour1");
    EXPECT_EQ(v.pattern, "running");
    EXPECT_EQ(v.pattern_token, "pat1");
    ASSERT_TRUE(v.has_position);
    EXPECT_DOUBLE_EQ(v.pan, 0.2);
    EXPECT_DOUBLE_EQ(v.tilt, -0.1);
    EXPECT_DOUBLE_EQ(v.zoom, 0.4);
    EXPECT_DOUBLE_EQ(v.iris, 3);
}

TEST(CameraLog, SimulatedCameraStateAndStateOnlyLines)
{
    CameraView v = replay(
        R"({"time":1766269000.125,"operation":"ContinuousMove","args":{"ProfileToken":"Profile_1","PanTilt.x":"0.5","PanTilt.y":"0"},"auth":"ok",)"
        R"("state":{"pan":0,"tilt":0,"zoom":0,"focus":0.5,"iris":-5,"presets":["1","7"],"tour":"Tour_1","pattern":"running Pattern_1",)"
        R"("velocity":{"pan":0.5,"tilt":0,"zoom":0,"focus":0}}})" "\n"
        R"({"time":1766269000.325,"state":{"pan":0.2,"tilt":0,"zoom":0,"focus":0.5,"iris":-5,"presets":["1","7"],"tour":"","pattern":"",)"
        R"("velocity":{"pan":0.5,"tilt":0,"zoom":0,"focus":-1}}})" "\n");
    EXPECT_EQ(v.requests, 1) << "a state-only line is no request";
    EXPECT_EQ(v.last.size(), 1u);
    EXPECT_DOUBLE_EQ(v.pan, 0.2);
    EXPECT_DOUBLE_EQ(v.pan_speed, 0.5);
    EXPECT_DOUBLE_EQ(v.focus_speed, -1);
    EXPECT_EQ(v.presets, (std::vector<std::string> {"1", "7"}));
    EXPECT_EQ(v.tour, "");
    EXPECT_EQ(v.pattern, "");
    camera_apply_line(v, R"({"time":1766269000.5,"operation":"Stop","args":{"ProfileToken":"Profile_1","PanTilt":"true","Zoom":"false"},"auth":"ok",)"
                         R"("state":{"pan":0.3,"tilt":0,"zoom":0,"focus":0.5,"iris":-5,"presets":[],"tour":"","pattern":"",)"
                         R"("velocity":{"pan":0,"tilt":0,"zoom":0,"focus":0}}})");
    EXPECT_DOUBLE_EQ(v.pan_speed, 0);
    EXPECT_DOUBLE_EQ(v.pan, 0.3);
    EXPECT_TRUE(v.presets.empty());
}

TEST(CameraLog, RefusedAndUnreadableLinesChangeNoState)
{
    CameraView v = replay(
        R"({"op":"SetPreset","args":{"PresetToken":"p9"},"auth":"fail"})" "\n"
        "not json\n"
        "[1,2,3]\n"
        "\n"
        R"({"op":"GotoPreset","args":{"PresetToken":"p9"},"auth":false})" "\n");
    EXPECT_TRUE(v.presets.empty());
    EXPECT_TRUE(v.last_preset.empty());
    EXPECT_EQ(v.refused, 2);
    EXPECT_EQ(v.unreadable, 2);
    ASSERT_EQ(v.last.size(), 2u);
    EXPECT_EQ(v.last.back().auth, 0);
    // The card keeps only the newest requests.
    for (int i = 0; i < 30; ++i)
        camera_apply_line(v, R"({"op":"GetNodes","args":{"n":)" + std::to_string(i) + "}}");
    ASSERT_EQ(v.last.size(), kCameraLast);
    EXPECT_EQ(v.last.back().arguments, R"({"n":29})");
    const nlohmann::json j = camera_to_json(v);
    EXPECT_TRUE(j["position"].is_null());
    EXPECT_EQ(j["last"].size(), kCameraLast);
}

TEST(CameraLog, OneLinePerRequestWithWhatMatters)
{
    struct Case {
        const char* line;
        const char* summary;
    };
    const Case cases[] = {
        {R"({"operation":"Probe","args":{"MessageID":"urn:uuid:1","Types":"tdn:NetworkVideoTransmitter","To":"urn:x","Action":"a","from":"192.168.1.100:40000","Security":"absent"},"auth":"none"})",
         "from 192.168.1.100:40000, tdn:NetworkVideoTransmitter"},
        {R"({"operation":"ContinuousMove","args":{"ProfileToken":"Profile_1","PanTilt.x":"0.500000","PanTilt.y":"-0.25","Zoom.x":"0"},"auth":"ok"})",
         "pan 0.5, tilt -0.25, zoom 0"},
        {R"({"operation":"ContinuousMove","args":{"ProfileToken":"Profile_1","Zoom.x":"0.3"},"auth":"ok"})", "zoom 0.3"},
        {R"({"operation":"Stop","args":{"ProfileToken":"Profile_1","PanTilt":"true","Zoom":"false"},"auth":"ok"})", "pan/tilt"},
        {R"({"operation":"GotoPreset","args":{"ProfileToken":"Profile_1","PresetToken":"preset7"},"auth":"ok"})", "PresetToken preset7"},
        {R"({"operation":"GetCapabilities","args":{"Category":"All"},"auth":"ok"})", "Category All"},
        {R"({"operation":"GetProfiles","args":{},"auth":"ok"})", ""},
    };
    for (const Case& c : cases) {
        CameraView v;
        camera_apply_line(v, c.line);
        ASSERT_EQ(v.last.size(), 1u) << c.line;
        EXPECT_EQ(v.last[0].summary, c.summary) << c.line;
    }
}

TEST(CameraLog, RefusalInWordsAndTheRawRequestNamed)
{
    CameraView v;
    camera_apply_line(v, R"({"operation":"GetProfiles","args":{},"auth":"digest","raw":"000004-GetProfiles.txt"})");
    camera_apply_line(v, R"({"operation":"GetProfiles","args":{},"auth":"ok"})");
    const nlohmann::json j = camera_to_json(v);
    EXPECT_EQ(j["last"][0]["refusal"], "wrong password");
    EXPECT_EQ(j["last"][0]["raw"], "000004-GetProfiles.txt");
    EXPECT_EQ(j["last"][1]["refusal"], "");
    EXPECT_EQ(j["last"][1]["raw"], "");
    EXPECT_EQ(camera_refusal_text("nonce"), "nonce refused");
    EXPECT_EQ(camera_refusal_text("something new"), "something new");
}

}  // namespace
