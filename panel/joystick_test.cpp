// Filter, classification and change test of the joystick sampler.
#include "panel/joystick.h"

#include "sim/hw/panel_model.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

int filter(std::array<int, AD_SAMPLES> samples)
{
    AxisBuffer buffer;
    int filtered = -1;
    for (int s : samples)
        EXPECT_FALSE(axis_take_sample(buffer, s, filtered));
    // The eleventh sample is dropped and triggers the filter.
    EXPECT_TRUE(axis_take_sample(buffer, 9999, filtered));
    EXPECT_EQ(buffer.fill, 0);
    return filtered;
}

TEST(JoystickFilter, SortsAndTakesTheLongestRun)
{
    struct Case {
        std::array<int, AD_SAMPLES> samples;
        int expected;
    };
    const Case cases[] = {
        {{128, 128, 129, 127, 130, 128, 129, 128, 127, 200}, 128},  // stray high sample dropped
        {{98, 100, 101, 102, 99, 140, 141, 139, 142, 143}, 141},     // two runs of five: the higher
        {{90, 80, 70, 60, 50, 40, 30, 20, 10, 0}, 90},               // no neighbours within 4
        {{10, 14, 18, 22, 26, 100, 101, 102, 103, 255}, 18},         // a gap of exactly 4 joins
        {{5, 5, 5, 5, 5, 5, 5, 5, 5, 6}, 5},                          // truncating mean
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter(c.samples), c.expected) << c.samples[0] << "...";
}

TEST(JoystickFilter, SmallToBigSortsAnyCount)
{
    std::vector<int> v{5, -1, 3, 3, 0, 9, 2};
    SmallToBig(static_cast<int>(v.size()), v.data());
    EXPECT_EQ(v, (std::vector<int>{-1, 0, 2, 3, 3, 5, 9}));
    SmallToBig(0, nullptr);
}

struct Classified {
    int32_t dir, pan_speed, tilt_speed;
};

Classified classify(int h, int v)
{
    PTZ_Para.dir = 0;
    PTZ_Para.pan_speed = -1;
    PTZ_Para.tilt_speed = -1;
    ClassifyJoystick(h, v);
    return {PTZ_Para.dir, PTZ_Para.pan_speed, PTZ_Para.tilt_speed};
}

TEST(JoystickClassify, RangesAndSpeedSteps)
{
    struct Case {
        int h, v;
        Classified expected;  // speed -1: left unchanged
    };
    const Case cases[] = {
        {128, 78, {0, -1, -1}},                 // both centred
        {136, 70, {0, -1, -1}},                 // dead-zone edges
        {120, 86, {0, -1, -1}},
        {137, 78, {JOY_LEFT, 1, -1}},           // left starts
        {159, 78, {JOY_LEFT, 10, -1}},          // full speed left
        {171, 78, {JOY_LEFT, 10, -1}},
        {172, 78, {0, -1, -1}},                 // beyond the left range
        {180, 78, {0, -1, -1}},
        {119, 78, {JOY_RIGHT, 1, -1}},
        {97, 78, {JOY_RIGHT, 10, -1}},
        {85, 78, {JOY_RIGHT, 10, -1}},
        {84, 78, {0, -1, -1}},
        {128, 69, {JOY_UP, -1, 1}},
        {128, 60, {JOY_UP, -1, 10}},
        {128, 51, {JOY_UP, -1, 10}},
        {128, 50, {0, -1, -1}},
        {128, 87, {JOY_DOWN, -1, 1}},
        {128, 96, {JOY_DOWN, -1, 10}},
        {128, 106, {0, -1, -1}},
        {110, 65, {JOY_RIGHT | JOY_UP, 5, 5}},  // diagonal
        {150, 90, {JOY_LEFT | JOY_DOWN, 6, 4}},
    };
    for (const Case& c : cases) {
        Classified got = classify(c.h, c.v);
        EXPECT_EQ(got.dir, c.expected.dir) << c.h << "," << c.v;
        EXPECT_EQ(got.pan_speed, c.expected.pan_speed) << c.h << "," << c.v;
        EXPECT_EQ(got.tilt_speed, c.expected.tilt_speed) << c.h << "," << c.v;
    }
}

TEST(JoystickClassify, CentredAxisZeroesItsVelocity)
{
    OnvifPtzPara.x = 0.5f;
    OnvifPtzPara.y = 0.5f;
    classify(100, 78);  // right, vertical centred
    EXPECT_EQ(OnvifPtzPara.x.load(), 0.5f);
    EXPECT_EQ(OnvifPtzPara.y.load(), 0.0f);
    classify(128, 60);
    EXPECT_EQ(OnvifPtzPara.x.load(), 0.0f);
}

std::vector<int32_t> g_calls;
void record(int32_t dir) { g_calls.push_back(dir); }

TEST(JoystickChange, OneCallPerChangeOfDirectionOrSpeed)
{
    PTZ_Para.dir = PTZ_Para.dir_last = 0;
    PTZ_Para.pan_speed = PTZ_Para.pan_speed_last = 0;
    PTZ_Para.tilt_speed = PTZ_Para.tilt_speed_last = 0;
    g_calls.clear();
    const int positions[][2] = {
        {128, 78},  // centred from the start: nothing
        {100, 78},  // right: one call
        {100, 78},  // held: nothing
        {99, 78},   // same speed step (9): nothing
        {110, 78},  // slower step: called again
        {110, 60},  // right-up
        {110, 60},
        {128, 78},  // centre: stop
        {128, 78},
        {60, 78},   // far beyond the right range: centred, nothing
    };
    for (const auto& p : positions) {
        ClassifyJoystick(p[0], p[1]);
        joystick_change_test(record);
    }
    EXPECT_EQ(g_calls, (std::vector<int32_t>{JOY_RIGHT, JOY_RIGHT, JOY_RIGHT | JOY_UP, 0}));
}

// Nine distinct operations, each recording its own name.
std::vector<std::string> g_operations;
template <char const* Name>
void named_operation() { g_operations.push_back(Name); }
constexpr char kStop[] = "stop", kUp[] = "up", kDown[] = "down", kLeft[] = "left", kRight[] = "right",
               kLeftUp[] = "left-up", kLeftDown[] = "left-down", kRightUp[] = "right-up",
               kRightDown[] = "right-down";

TEST(JoystickChange, DispatchTable)
{
    const JoystickCalls saved = g_joystick_calls;
    g_joystick_calls = {named_operation<kStop>,     named_operation<kUp>,       named_operation<kDown>,
                        named_operation<kLeft>,     named_operation<kRight>,    named_operation<kLeftUp>,
                        named_operation<kLeftDown>, named_operation<kRightUp>, named_operation<kRightDown>};
    g_operations.clear();
    for (int32_t dir : {0, 1, 2, 4, 8, 5, 6, 9, 10, 3, 7, 11, 12, 15})
        joystick_dispatch(dir);
    EXPECT_EQ(g_operations, (std::vector<std::string>{"stop", "up", "down", "left", "right", "left-up",
                                                      "left-down", "right-up", "right-down"}));
    for (int32_t dir : {3, 7, 11, 12, 15})
        EXPECT_EQ(joystick_operation(dir), nullptr) << dir;

    // Before the program installs its operations the sampler calls nothing.
    g_joystick_calls = {};
    joystick_dispatch(JOY_UP);
    EXPECT_EQ(g_operations.size(), 9u);
    g_joystick_calls = saved;
}

TEST(JoystickThread, EndsWhenAConverterIsMissing)
{
    for (const char* missing : {ADC_PAN_DEVICE, ADC_TILT_DEVICE}) {
        panel_model_reset();
        sim_device_present(missing, false);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(thread_get_ad_value(nullptr), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("Can't open ") + missing + ".\n");
    }
    panel_model_reset();
}

}  // namespace
