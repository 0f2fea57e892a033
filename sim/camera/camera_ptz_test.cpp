// The simulated camera's mechanics: the state model on a test clock, then
// the camera process over SOAP (motion over time, presets, tours, patterns,
// lens, authentication, the state in the request log).
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "onvif/camera_fixture.h"
#include "onvif/onvif_context.h"
#include "sim/camera/camera_ptz.h"

using nlohmann::json;

namespace {

// ---- The model ---------------------------------------------------------------

struct Step {
    const char* what;
    double at;  // seconds
    char op;    // 'm' move, 's' stop, 'p' set preset, 'g' goto preset
    double pan, tilt, zoom;  // move velocities (NAN: group not given); stop: pan!=0 -> PanTilt, zoom!=0 -> Zoom
    const char* token;
};

struct Expect {
    double pan, tilt, zoom;
};

void run(PtzState& s, const Step& st)
{
    switch (st.op) {
    case 'm': {
        const double* pan = std::isnan(st.pan) ? nullptr : &st.pan;
        const double* tilt = std::isnan(st.tilt) ? nullptr : &st.tilt;
        const double* zoom = std::isnan(st.zoom) ? nullptr : &st.zoom;
        ptz_move(s, st.at, pan, tilt, zoom);
        break;
    }
    case 's': ptz_stop(s, st.at, st.pan != 0, st.zoom != 0); break;
    case 'p': ptz_set_preset(s, st.at, st.token, "", 10); break;
    case 'g': ptz_goto_preset(s, st.at, st.token); break;
    }
}

TEST(PtzModel, MovesStopsAndPresetsOverTime)
{
    const double N = NAN;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double check_at;
        Expect expect;
    } cases[] = {
        {"full right for one second at 0.5/s", {{"", 0, 'm', 1, 0, N, ""}}, 1.0, {0.5, 0, 0}},
        {"half speed left and up", {{"", 0, 'm', -0.5, 0.5, N, ""}}, 2.0, {-0.5, 0.5, 0}},
        {"clamped at the pan limit", {{"", 0, 'm', 1, 0, N, ""}}, 10.0, {1, 0, 0}},
        {"zoom clamped at 0 going wide", {{"", 0, 'm', N, N, -1, ""}}, 3.0, {0, 0, 0}},
        {"zoom in, pan keeps still", {{"", 0, 'm', N, N, 1, ""}}, 1.0, {0, 0, 0.5}},
        {"stop pan/tilt halts the position",
         {{"", 0, 'm', 1, -1, N, ""}, {"", 1, 's', 1, 0, 0, ""}}, 5.0, {0.5, -0.5, 0}},
        {"stop of zoom only leaves the pan running",
         {{"", 0, 'm', 1, 0, N, ""}, {"", 0, 'm', N, N, 1, ""}, {"", 1, 's', 0, 0, 1, ""}}, 1.5, {0.75, 0, 0.5}},
        {"a zoom move keeps the pan/tilt motion",
         {{"", 0, 'm', 0.5, 0, N, ""}, {"", 1, 'm', N, N, 1, ""}}, 2.0, {0.5, 0, 0.5}},
        {"velocity beyond 1 is taken as 1", {{"", 0, 'm', 5, 0, N, ""}}, 1.0, {0.5, 0, 0}},
        {"goto preset returns and stops",
         {{"", 0, 'm', 1, 1, N, ""}, {"", 1, 'p', 0, 0, 0, "1"}, {"", 2, 'g', 0, 0, 0, "1"}}, 4.0,
         {0.5, 0.5, 0}},
        {"set preset again overwrites its position",
         {{"", 0, 'm', 1, 0, N, ""}, {"", 1, 'p', 0, 0, 0, "A"}, {"", 2, 'p', 0, 0, 0, "A"},
          {"", 2, 's', 1, 0, 1, ""}, {"", 2, 'm', -1, 0, N, ""}, {"", 3, 'g', 0, 0, 0, "A"}},
         5.0, {1, 0, 0}},
        {"unknown preset leaves the motion",
         {{"", 0, 'm', 1, 0, N, ""}, {"", 1, 'g', 0, 0, 0, "nope"}}, 2.0, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        PtzState s;
        s.speed = 0.5;
        for (const Step& st : c.steps)
            run(s, st);
        ptz_advance(s, c.check_at);
        EXPECT_NEAR(s.at.pan, c.expect.pan, 1e-9) << c.name;
        EXPECT_NEAR(s.at.tilt, c.expect.tilt, 1e-9) << c.name;
        EXPECT_NEAR(s.at.zoom, c.expect.zoom, 1e-9) << c.name;
    }
}

TEST(PtzModel, PresetLimitToursAndPatterns)
{
    PtzState s;
    EXPECT_EQ(ptz_set_preset(s, 0, "", "", 2), "Preset_1");
    EXPECT_EQ(ptz_set_preset(s, 0, "Preset_2", "Door", 2), "Preset_2");
    EXPECT_EQ(ptz_set_preset(s, 0, "", "", 2), "") << "table full";
    EXPECT_EQ(ptz_set_preset(s, 0, "Preset_2", "", 2), "Preset_2") << "an existing preset can still be moved";
    EXPECT_EQ(s.presets[1].name, "Door");
    EXPECT_TRUE(ptz_remove_preset(s, "Preset_1"));
    EXPECT_EQ(ptz_set_preset(s, 0, "", "", 2), "Preset_3") << "a made token is never reused";

    const std::string tour = ptz_create_tour(s);
    EXPECT_EQ(tour, "Tour_1");
    EXPECT_FALSE(ptz_operate_tour(s, "Tour_9", "Start"));
    EXPECT_TRUE(ptz_operate_tour(s, tour, "Start"));
    EXPECT_EQ(s.tour, tour);
    double v = 0.5;
    ptz_move(s, 1, &v, &v, nullptr);
    EXPECT_EQ(s.tour, "") << "moving the camera ends the tour";
    for (std::size_t i = s.tours.size(); i < kPtzMaxTours; ++i)
        EXPECT_FALSE(ptz_create_tour(s).empty());
    EXPECT_EQ(ptz_create_tour(s), "");

    ptz_pattern(s, "P", "StartRecordPattern");
    EXPECT_EQ(s.pattern_state, "recording");
    ptz_pattern(s, "P", "StopRecordPattern");
    EXPECT_EQ(s.pattern_state, "recorded");
    ptz_pattern(s, "P", "RunPattern");
    EXPECT_EQ(s.pattern_state, "running");
    EXPECT_EQ(s.pan_velocity, 0);
    ptz_goto_preset(s, 2, "Preset_2");
    EXPECT_EQ(s.pattern_state, "recorded") << "a preset call ends the replay";

    const json j = json::parse(ptz_state_json(s));
    EXPECT_EQ(j["presets"], json({"Preset_2", "Preset_3"}));
    EXPECT_EQ(j["pattern"], "recorded P");
    EXPECT_EQ(j["tour"], "");
}

// ---- The camera process ----------------------------------------------------------

class CameraPtz : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test_camera_start(cam, {"--user", "admin", "--password", "secret", "--ptz-speed", "2",
                                            "--state-interval", "50", "--min-iris", "-10", "--max-iris", "2",
                                            "--iris", "-4", "--patterns", "Pattern_1,Pattern_2"}));
        test_camera_entry(camera, cam, "admin", "secret");
        url = "http://127.0.0.1:" + std::to_string(cam.port) + "/onvif/ptz_service";
    }
    void TearDown() override { test_camera_stop(cam); }

    // The last logged line of `operation` (with its state).
    json last(const char* operation)
    {
        json found;
        for (const std::string& line : test_camera_log(cam)) {
            json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("operation", "") == operation)
                found = j;
        }
        return found;
    }

    int move(float x, float y, const float* zoom = nullptr)
    {
        OnvifRequest req(&camera);
        _tptz__ContinuousMove m{};
        _tptz__ContinuousMoveResponse r{};
        m.ProfileToken = req.token("Profile_1");
        m.Velocity = soap_new_tt__PTZSpeed(req.soap);
        if (zoom) {
            m.Velocity->Zoom = soap_new_tt__Vector1D(req.soap);
            m.Velocity->Zoom->x = *zoom;
        } else {
            m.Velocity->PanTilt = soap_new_tt__Vector2D(req.soap);
            m.Velocity->PanTilt->x = x;
            m.Velocity->PanTilt->y = y;
        }
        return soap_call___tptz__ContinuousMove(req.soap, url.c_str(), nullptr, &m, &r);
    }
    int stop(bool pan_tilt, bool zoom)
    {
        OnvifRequest req(&camera);
        _tptz__Stop st{};
        _tptz__StopResponse r{};
        st.ProfileToken = req.token("Profile_1");
        st.PanTilt = soap_new_bool(req.soap);
        *st.PanTilt = pan_tilt;
        st.Zoom = soap_new_bool(req.soap);
        *st.Zoom = zoom;
        return soap_call___tptz__Stop(req.soap, url.c_str(), nullptr, &st, &r);
    }
    int preset(bool set, const char* token, std::string* answered = nullptr)
    {
        OnvifRequest req(&camera);
        if (set) {
            _tptz__SetPreset p{};
            _tptz__SetPresetResponse r{};
            p.ProfileToken = req.token("Profile_1");
            p.PresetToken = req.token(token);
            int rc = soap_call___tptz__SetPreset(req.soap, url.c_str(), nullptr, &p, &r);
            if (answered && rc == SOAP_OK)
                *answered = r.PresetToken ? r.PresetToken : "";
            return rc;
        }
        _tptz__GotoPreset g{};
        _tptz__GotoPresetResponse r{};
        g.ProfileToken = req.token("Profile_1");
        g.PresetToken = req.token(token);
        return soap_call___tptz__GotoPreset(req.soap, url.c_str(), nullptr, &g, &r);
    }

    TestCamera cam;
    CameraEntry camera{};
    std::string url;
};

TEST_F(CameraPtz, ContinuousMoveIntegratesUntilStopAndPresetsReturn)
{
    ASSERT_EQ(move(0.5f, -0.25f), SOAP_OK);
    json j = last("ContinuousMove");
    EXPECT_EQ(j["auth"], "ok");
    EXPECT_EQ(j["state"]["velocity"]["pan"], 0.5);
    EXPECT_EQ(j["state"]["velocity"]["tilt"], -0.25);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(stop(true, false), SOAP_OK);
    j = last("Stop");
    const double pan = j["state"]["pan"], tilt = j["state"]["tilt"];
    // 2 units/s: about 0.3 s at 0.5 and -0.25 (request round trips add a little).
    EXPECT_GT(pan, 0.25);
    EXPECT_LT(pan, 0.6);
    EXPECT_NEAR(tilt, -pan / 2, 0.01);
    EXPECT_EQ(j["state"]["velocity"]["pan"], 0);

    // While it moved, state-only lines went to the log for the panel.
    int state_lines = 0;
    for (const std::string& line : test_camera_log(cam)) {
        json l = json::parse(line, nullptr, false);
        if (l.is_object() && !l.contains("operation") && l.contains("state"))
            ++state_lines;
    }
    EXPECT_GE(state_lines, 2);

    std::string token;
    ASSERT_EQ(preset(true, "7", &token), SOAP_OK);
    EXPECT_EQ(token, "7");
    EXPECT_EQ(last("SetPreset")["state"]["presets"], json({"7"}));
    const float zoom = 1.0f;
    ASSERT_EQ(move(-1.0f, 0, nullptr), SOAP_OK);
    ASSERT_EQ(move(0, 0, &zoom), SOAP_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(preset(false, "7"), SOAP_OK);
    j = last("GotoPreset")["state"];
    EXPECT_NEAR(double(j["pan"]), pan, 1e-3);
    EXPECT_NEAR(double(j["tilt"]), tilt, 1e-3);
    EXPECT_EQ(j["zoom"], 0);
    EXPECT_EQ(j["velocity"]["pan"], 0);
    EXPECT_EQ(j["velocity"]["zoom"], 0);
    EXPECT_NE(preset(false, "8"), SOAP_OK) << "an unknown preset is a fault";
}

TEST_F(CameraPtz, BadPasswordIsRefusedAndChangesNothing)
{
    test_camera_entry(camera, cam, "admin", "wrong");
    EXPECT_NE(move(1, 1), SOAP_OK);
    EXPECT_NE(preset(true, "1"), SOAP_OK);
    json j = last("ContinuousMove");
    EXPECT_EQ(j["auth"], "digest");
    EXPECT_EQ(j["state"]["velocity"]["pan"], 0);
    EXPECT_EQ(last("SetPreset")["state"]["presets"], json::array());
}

TEST_F(CameraPtz, NodesPresetListToursPatternsAndLens)
{
    {
        OnvifRequest req(&camera);
        _tptz__GetNodes n{};
        _tptz__GetNodesResponse r{};
        ASSERT_EQ(soap_call___tptz__GetNodes(req.soap, url.c_str(), nullptr, &n, &r), SOAP_OK);
        ASSERT_EQ(r.__sizePTZNode, 1);
        EXPECT_EQ(r.PTZNode->MaximumNumberOfPresets, 100);
        const tt__Space2DDescription* space = r.PTZNode->SupportedPTZSpaces->ContinuousPanTiltVelocitySpace;
        ASSERT_TRUE(space && space->XRange && space->YRange);
        EXPECT_EQ(space->XRange->Min, -1.0f);
        EXPECT_EQ(space->YRange->Max, 1.0f);
    }
    ASSERT_EQ(preset(true, "1"), SOAP_OK);
    ASSERT_EQ(preset(true, "2"), SOAP_OK);
    {
        OnvifRequest req(&camera);
        _tptz__GetPresets g{};
        _tptz__GetPresetsResponse r{};
        g.ProfileToken = req.token("Profile_1");
        ASSERT_EQ(soap_call___tptz__GetPresets(req.soap, url.c_str(), nullptr, &g, &r), SOAP_OK);
        ASSERT_EQ(r.__sizePreset, 2);
        EXPECT_STREQ(r.Preset[1].token, "2");
        EXPECT_STREQ(r.Preset[1].Name, "2");
    }
    std::string tour;
    {
        OnvifRequest req(&camera);
        _tptz__CreatePresetTour c{};
        _tptz__CreatePresetTourResponse r{};
        c.ProfileToken = req.token("Profile_1");
        ASSERT_EQ(soap_call___tptz__CreatePresetTour(req.soap, url.c_str(), nullptr, &c, &r), SOAP_OK);
        tour = r.PresetTourToken;
    }
    {
        OnvifRequest req(&camera);
        _tptz__ModifyPresetTour m{};
        _tptz__ModifyPresetTourResponse r{};
        m.ProfileToken = req.token("Profile_1");
        m.PresetTour = soap_new_tt__PresetTour(req.soap);
        m.PresetTour->token = req.token(tour.c_str());
        m.PresetTour->Status = soap_new_tt__PTZPresetTourStatus(req.soap);
        m.PresetTour->StartingCondition = soap_new_tt__PTZPresetTourStartingCondition(req.soap);
        m.PresetTour->__sizeTourSpot = 2;
        m.PresetTour->TourSpot = soap_new_tt__PTZPresetTourSpot(req.soap, 2);
        for (int i = 0; i < 2; ++i) {
            m.PresetTour->TourSpot[i].PresetDetail = soap_new_tt__PTZPresetTourPresetDetail(req.soap);
            m.PresetTour->TourSpot[i].PresetDetail->PresetToken = req.token(i ? "2" : "1");
            m.PresetTour->TourSpot[i].StayTime = req.token("PT0H0M5S");
        }
        ASSERT_EQ(soap_call___tptz__ModifyPresetTour(req.soap, url.c_str(), nullptr, &m, &r), SOAP_OK);
    }
    {
        OnvifRequest req(&camera);
        _tptz__OperatePresetTour o{};
        _tptz__OperatePresetTourResponse r{};
        o.ProfileToken = req.token("Profile_1");
        o.PresetTourToken = req.token(tour.c_str());
        o.Operation = tt__PTZPresetTourOperation__Start;
        ASSERT_EQ(soap_call___tptz__OperatePresetTour(req.soap, url.c_str(), nullptr, &o, &r), SOAP_OK);
        EXPECT_EQ(last("OperatePresetTour")["state"]["tour"], tour);
    }
    {
        OnvifRequest req(&camera);
        _tptz__GetPresetTours g{};
        _tptz__GetPresetToursResponse r{};
        g.ProfileToken = req.token("Profile_1");
        ASSERT_EQ(soap_call___tptz__GetPresetTours(req.soap, url.c_str(), nullptr, &g, &r), SOAP_OK);
        ASSERT_EQ(r.__sizePresetTour, 1);
        EXPECT_EQ(r.PresetTour[0].Status->State, tt__PTZPresetTourState__Touring);
        ASSERT_EQ(r.PresetTour[0].__sizeTourSpot, 2);
        EXPECT_STREQ(r.PresetTour[0].TourSpot[1].PresetDetail->PresetToken, "2");
        EXPECT_STREQ(r.PresetTour[0].TourSpot[1].StayTime, "PT0H0M5S");
    }
    // The extension answers at its own path only.
    const std::string ext_url = "http://127.0.0.1:" + std::to_string(cam.port) + "/onvif/onvif_ext";
    for (const std::string& at : {url, ext_url}) {
        OnvifRequest req(&camera);
        _ns2__GetPatterns g{};
        _ns2__GetPatternsResponse r{};
        g.ProfileToken = req.token("Profile_1");
        const int rc = soap_call___ns2__GetPatterns(req.soap, at.c_str(), nullptr, &g, &r);
        if (at == url) {
            EXPECT_NE(rc, SOAP_OK) << "the PTZ service's path";
            continue;
        }
        ASSERT_EQ(rc, SOAP_OK);
        ASSERT_EQ(r.__sizePattern, 2);
        EXPECT_STREQ(r.Pattern[0].token, "Pattern_1");
    }
    for (const char* token : {"Pattern_2", "nope"}) {
        OnvifRequest req(&camera);
        _ns2__RunPattern p{};
        _ns2__RunPatternResponse r{};
        p.PatternToken = req.token(token);
        int rc = soap_call___ns2__RunPattern(req.soap, ext_url.c_str(), nullptr, &p, &r);
        EXPECT_EQ(rc == SOAP_OK, std::strcmp(token, "nope") != 0) << token;
    }
    json state = last("RunPattern")["state"];
    EXPECT_EQ(state["pattern"], "running Pattern_2");
    EXPECT_EQ(state["tour"], "") << "a replayed pattern ends the tour";

    // Lens: a focus move runs until the imaging stop; iris within the limits only.
    const std::string imaging = "http://127.0.0.1:" + std::to_string(cam.port) + "/onvif/imaging_service";
    {
        OnvifRequest req(&camera);
        _timg__Move m{};
        _timg__MoveResponse r{};
        m.VideoSourceToken = req.token("VideoSource_1");
        m.Focus = soap_new_tt__FocusMove(req.soap);
        m.Focus->Continuous = soap_new_tt__ContinuousFocus(req.soap);
        m.Focus->Continuous->Speed = -1.0f;
        ASSERT_EQ(soap_call___timg__Move(req.soap, imaging.c_str(), nullptr, &m, &r), SOAP_OK);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        OnvifRequest req(&camera);
        _timg__Stop st{};
        _timg__StopResponse r{};
        st.VideoSourceToken = req.token("VideoSource_1");
        ASSERT_EQ(soap_call___timg__Stop(req.soap, imaging.c_str(), nullptr, &st, &r), SOAP_OK);
    }
    state = last("ImagingStop")["state"];
    EXPECT_LT(double(state["focus"]), 0.45);
    EXPECT_EQ(state["velocity"]["focus"], 0);
    for (auto [iris, ok] : {std::pair{1.5f, true}, {2.5f, false}, {-11.0f, false}}) {
        OnvifRequest req(&camera);
        _timg__SetImagingSettings set{};
        _timg__SetImagingSettingsResponse r{};
        set.VideoSourceToken = req.token("VideoSource_1");
        set.ImagingSettings = soap_new_tt__ImagingSettings20(req.soap);
        set.ImagingSettings->Exposure = soap_new_tt__Exposure20(req.soap);
        set.ImagingSettings->Exposure->Mode = tt__ExposureMode__MANUAL;
        set.ImagingSettings->Exposure->Iris = soap_new_float(req.soap);
        *set.ImagingSettings->Exposure->Iris = iris;
        int rc = soap_call___timg__SetImagingSettings(req.soap, imaging.c_str(), nullptr, &set, &r);
        EXPECT_EQ(rc == SOAP_OK, ok) << iris;
        EXPECT_EQ(last("SetImagingSettings")["state"]["iris"], 1.5) << iris;
    }
    {
        OnvifRequest req(&camera);
        _timg__Stop st{};
        _timg__StopResponse r{};
        st.VideoSourceToken = req.token("");
        EXPECT_NE(soap_call___timg__Stop(req.soap, imaging.c_str(), nullptr, &st, &r), SOAP_OK)
            << "an empty video source token is refused";
    }
}

// The options that shape what a camera lists: tours it starts with (their
// tokens with a suffix), and a first pattern without a token.
TEST(CameraOptions, ToursAtStartTourSuffixAndAPatternWithoutToken)
{
    TestCamera cam;
    ASSERT_TRUE(test_camera_start(cam, {"--tours", "2", "--tour-suffix", "A", "--patterns", "-,Pattern_7"}));
    CameraEntry camera{};
    test_camera_entry(camera, cam, "admin", "admin");
    const std::string base = "http://127.0.0.1:" + std::to_string(cam.port);
    {
        OnvifRequest req(&camera);
        _tptz__CreatePresetTour c{};
        _tptz__CreatePresetTourResponse r{};
        c.ProfileToken = req.token("Profile_1");
        ASSERT_EQ(soap_call___tptz__CreatePresetTour(req.soap, (base + "/onvif/ptz_service").c_str(), nullptr,
                                                     &c, &r), SOAP_OK);
        EXPECT_STREQ(r.PresetTourToken, "Tour_3A");
    }
    {
        OnvifRequest req(&camera);
        _tptz__GetPresetTours g{};
        _tptz__GetPresetToursResponse r{};
        g.ProfileToken = req.token("Profile_1");
        ASSERT_EQ(soap_call___tptz__GetPresetTours(req.soap, (base + "/onvif/ptz_service").c_str(), nullptr,
                                                   &g, &r), SOAP_OK);
        ASSERT_EQ(r.__sizePresetTour, 3);
        EXPECT_STREQ(r.PresetTour[0].token, "Tour_1A");
        EXPECT_STREQ(r.PresetTour[1].token, "Tour_2A");
    }
    {
        OnvifRequest req(&camera);
        _ns2__GetPatterns g{};
        _ns2__GetPatternsResponse r{};
        g.ProfileToken = req.token("Profile_1");
        ASSERT_EQ(soap_call___ns2__GetPatterns(req.soap, (base + "/onvif/onvif_ext").c_str(), nullptr, &g, &r),
                  SOAP_OK);
        ASSERT_EQ(r.__sizePattern, 2);
        EXPECT_EQ(r.Pattern[0].token, nullptr);
        EXPECT_STREQ(r.Pattern[1].token, "Pattern_7");
    }
    test_camera_stop(cam);
}

}  // namespace
