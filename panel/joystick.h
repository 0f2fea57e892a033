// Joystick sampling: the two converter axes, the ten-sample filter, the
// direction and speed classification, and the per-change dispatch to the
// stick operations.
#pragma once

#include <atomic>
#include <cstdint>

// Direction bits of PTZ_Para.dir.
constexpr int32_t JOY_UP = 1;
constexpr int32_t JOY_DOWN = 2;
constexpr int32_t JOY_LEFT = 4;
constexpr int32_t JOY_RIGHT = 8;

// Stick state; the sampler thread is its only writer, key handlers and the
// stick operations read it.
struct PtzParaRecord {
    std::atomic<int32_t> dir{0};
    std::atomic<int32_t> dir_last{0};
    std::atomic<int32_t> pan_speed{0};
    std::atomic<int32_t> pan_speed_last{0};
    std::atomic<int32_t> tilt_speed{0};
    std::atomic<int32_t> tilt_speed_last{0};
};
extern PtzParaRecord PTZ_Para;

// Last filtered value of each axis.
extern std::atomic<int32_t> AD_Horizontal;
extern std::atomic<int32_t> AD_Vertical;

// Velocity record of the continuous moves (x pan, y tilt, zoom).
struct OnvifPtzRecord {
    std::atomic<float> x{0.0f};
    std::atomic<float> y{0.0f};
    std::atomic<float> zoom{0.0f};
};
extern OnvifPtzRecord OnvifPtzPara;

// Converter devices and the pan axis' read request.
constexpr const char* ADC_PAN_DEVICE = "/dev/ftsar_adc010_0_key";
constexpr const char* ADC_TILT_DEVICE = "/dev/ftsar_adc010_0_dry";
constexpr unsigned long ADC_READ_REQUEST = 0x80045301;

constexpr int AD_SAMPLES = 10;

// Sorts `count` values ascending in place (bubble sort, early stop).
void SmallToBig(int count, int* values);
// Filtered value of AD_SAMPLES sorted samples: the integer mean of the
// longest run of neighbours no more than 4 apart (the later run on a tie).
int DealAD(const int* values);

// One axis' sample buffer.
struct AxisBuffer {
    int samples[AD_SAMPLES] = {};
    int fill = 0;
};
// Appends `sample` while the buffer has room. When it is full, the sample is
// dropped instead, the buffer is filtered into `filtered` and emptied, and
// true is returned.
bool axis_take_sample(AxisBuffer& buffer, int sample, int& filtered);

// Sets the direction bits and speed steps of PTZ_Para from filtered values,
// and zeroes OnvifPtzPara's x / y for a centred axis.
void ClassifyJoystick(int horizontal, int vertical);

// What the sampler calls for each direction word. The sampler only
// reports; what a deflection means is decided above it, so the program
// installs the stick operations here before the sampler starts. An entry
// left empty is skipped.
using JoystickOperation = void (*)();
struct JoystickCalls {
    JoystickOperation stop;
    JoystickOperation up;
    JoystickOperation down;
    JoystickOperation left;
    JoystickOperation right;
    JoystickOperation left_up;
    JoystickOperation left_down;
    JoystickOperation right_up;
    JoystickOperation right_down;
};
extern JoystickCalls g_joystick_calls;

// The installed operation for a direction word (none for a combination
// without one).
JoystickOperation joystick_operation(int32_t dir);

// Change test: when the direction or a speed step differs from its last
// value, calls `dispatch(dir)` and copies the values into the *_last fields.
// Returns true when dispatch was called.
bool joystick_change_test(void (*dispatch)(int32_t dir));
// Dispatch through the operation table.
void joystick_dispatch(int32_t dir);

// The sampler thread (never returns unless a device cannot be opened).
void* thread_get_ad_value(void* arg);
