// The camera side of the stick, the zoom rocker, the push-button and the
// lens keys: continuous moves at the operator's speed grade within the
// camera's velocity range, stops, zoom, focus, iris steps, the automatic
// pan and the speed grade. They act on the camera only on the control
// screen with a camera connected (the speed key needs no camera); a failed
// request prints its line and changes nothing else, so the next deflection
// or key press sends the next request.
#pragma once

#include <atomic>
#include <cstdint>

struct FocusIris;

// The speed grades of the speed key.
constexpr float SPEED_GRADE_FAST = 0.1f;
constexpr float SPEED_GRADE_MIDDLE = 0.06f;
constexpr float SPEED_GRADE_SLOW = 0.02f;

// The level the speed key chose last: 1 fast, 2 middle, 3 slow; 0 at every
// start, so the first press always selects fast.
extern std::atomic<int32_t> SpeedLevel;

// On the control screen with a camera connected.
bool camera_commands_active();

// A velocity component: (step x SpeedGrade) x bound, in 32-bit floating
// point (full deflection at the fast grade with the generic range 1 gives 1.0).
float ptz_velocity(int32_t step, float bound);

// One iris step of `lens`: Open towards max_iris and Close towards
// min_iris, whichever of the two is larger, by 1.0 and never past that
// limit. False (nothing changed) for equal limits, also both 0.0: a camera
// that reported none.
bool iris_step(FocusIris& lens, bool open);

// The stick's move, when the camera takes it: OnvifPtzPara's x from the pan
// step and the node limit of `pan` (-1 left: x_min, +1 right: x_max, 0: no
// pan), y likewise from the tilt step with `tilt` (-1 down, +1 up), zoom as
// it is; then the continuous move. False (nothing done) off the control
// screen or without a camera.
bool ptz_steer(int pan, int tilt);
// The stick centred or the rocker released: the velocities back to zero and
// the PTZ stop, twice, 100 us apart (only when the camera takes it).
void ptz_stop_twice();

// The end of a held zoom key (COMMAND_ZOOM_TELE / _WIDE): the velocities
// back to zero and, with a camera connected, the PTZ stop.
void zoom_release();
// The end of a held focus key (COMMAND_FOCUS_NEAR / _FAR): with a camera
// connected, the imaging stop.
void focus_release();
