// The stick's sample filter, classification and change test.
#include "panel/joystick.h"

#include <algorithm>

PtzParaRecord PTZ_Para;
std::atomic<int32_t> AD_Horizontal{0};
std::atomic<int32_t> AD_Vertical{0};
OnvifPtzRecord OnvifPtzPara;
JoystickCalls g_joystick_calls = {};

void SmallToBig(int count, int* values)
{
    for (int pass = 0; pass < count - 1; ++pass) {
        bool exchanged = false;
        for (int i = 0; i < count - 1 - pass; ++i) {
            if (values[i] > values[i + 1]) {
                std::swap(values[i], values[i + 1]);
                exchanged = true;
            }
        }
        if (!exchanged)
            break;
    }
}

int DealAD(const int* values)
{
    // Runs of sorted neighbours at most 4 apart; the longest wins, and the
    // later (higher) one on a tie, hence ">=".
    int best_start = 0, best_length = 0;
    int start = 0;
    for (int i = 1; i <= AD_SAMPLES; ++i) {
        if (i == AD_SAMPLES || values[i] - values[i - 1] > 4) {
            int length = i - start;
            if (length >= best_length) {
                best_start = start;
                best_length = length;
            }
            start = i;
        }
    }
    long sum = 0;
    for (int i = best_start; i < best_start + best_length; ++i)
        sum += values[i];
    return static_cast<int>(sum / best_length);
}

bool axis_take_sample(AxisBuffer& buffer, int sample, int& filtered)
{
    if (buffer.fill < AD_SAMPLES) {
        buffer.samples[buffer.fill++] = sample;
        return false;
    }
    SmallToBig(AD_SAMPLES, buffer.samples);
    filtered = DealAD(buffer.samples);
    buffer.fill = 0;
    return true;
}

void ClassifyJoystick(int h, int v)
{
    int32_t dir = PTZ_Para.dir.load();
    if (h >= 137 && h <= 171) {
        dir = (dir | JOY_LEFT) & ~JOY_RIGHT;
        PTZ_Para.pan_speed = std::min(2 * (h - 136) / 5 + 1, 10);
    } else if (h >= 85 && h <= 119) {
        dir = (dir | JOY_RIGHT) & ~JOY_LEFT;
        PTZ_Para.pan_speed = std::min(2 * (120 - h) / 5 + 1, 10);
    } else {
        dir &= ~(JOY_LEFT | JOY_RIGHT);
        OnvifPtzPara.x = 0.0f;
    }
    if (v >= 51 && v <= 69) {
        dir = (dir | JOY_UP) & ~JOY_DOWN;
        PTZ_Para.tilt_speed = std::min(70 - v, 10);
    } else if (v >= 87 && v <= 105) {
        dir = (dir | JOY_DOWN) & ~JOY_UP;
        PTZ_Para.tilt_speed = std::min(v - 86, 10);
    } else {
        dir &= ~(JOY_UP | JOY_DOWN);
        OnvifPtzPara.y = 0.0f;
    }
    PTZ_Para.dir = dir;
}

JoystickOperation joystick_operation(int32_t dir)
{
    const JoystickCalls& calls = g_joystick_calls;
    switch (dir) {
    case 0: return calls.stop;
    case JOY_UP: return calls.up;
    case JOY_DOWN: return calls.down;
    case JOY_LEFT: return calls.left;
    case JOY_RIGHT: return calls.right;
    case JOY_LEFT | JOY_UP: return calls.left_up;
    case JOY_LEFT | JOY_DOWN: return calls.left_down;
    case JOY_RIGHT | JOY_UP: return calls.right_up;
    case JOY_RIGHT | JOY_DOWN: return calls.right_down;
    default: return nullptr;
    }
}

void joystick_dispatch(int32_t dir)
{
    if (JoystickOperation operation = joystick_operation(dir))
        operation();
}

bool joystick_change_test(void (*dispatch)(int32_t dir))
{
    const int32_t dir = PTZ_Para.dir, pan = PTZ_Para.pan_speed, tilt = PTZ_Para.tilt_speed;
    if (dir == PTZ_Para.dir_last && pan == PTZ_Para.pan_speed_last && tilt == PTZ_Para.tilt_speed_last)
        return false;
    dispatch(dir);
    PTZ_Para.dir_last = dir;
    PTZ_Para.pan_speed_last = pan;
    PTZ_Para.tilt_speed_last = tilt;
    return true;
}
