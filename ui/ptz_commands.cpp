#include "ui/ptz_commands.h"

#include <algorithm>
#include <cstdio>

#include "app/process.h"
#include "config/sysconfig.h"
#include "config/system_para.h"
#include "onvif/device_media.h"
#include "onvif/imaging.h"
#include "onvif/onvif_result.h"
#include "onvif/ptz.h"
#include "panel/joystick.h"
#include "panel/text.h"
#include "ui/key_handlers.h"
#include "ui/ui_state.h"

std::atomic<int32_t> SpeedLevel{0};

namespace {

constexpr float ZOOM_SPEED = 0.5f;
constexpr float FOCUS_SPEED = 1.0f;
constexpr float IRIS_STEP = 1.0f;
constexpr float AUTO_PAN_SPEED = -0.2f;  // the push-button's slow pan to the left
constexpr long STOP_REPEAT_US = 100;

bool camera_connected() { return SystemPara.disconnected != 1; }

// The continuous move of the velocities in OnvifPtzPara.
void send_move(const char* failure)
{
    const PtzVelocity velocity{OnvifPtzPara.x, OnvifPtzPara.y, OnvifPtzPara.zoom};
    if (OnvifContinousMove(&OnvifServerPara, velocity) != ONVIF_OK)
        std::printf("%s\n", failure);
}

void send_stop()
{
    if (OnvifPtzStop(&OnvifServerPara) != ONVIF_OK)
        std::printf("control ptz failed!\n");
}

void zero_velocities()
{
    OnvifPtzPara.x = 0.0f;
    OnvifPtzPara.y = 0.0f;
    OnvifPtzPara.zoom = 0.0f;
}

// Zoom held: drives zoom only, because zoom is not 0.0.
void zoom(int icon, int32_t command, float speed, const char* failure)
{
    if (!camera_commands_active())
        return;
    DisplayIco(DotIco[icon]);
    CommandFlag = command;
    OnvifPtzPara.zoom = speed;
    send_move(failure);
}

// Focus held: a continuous focus move until the key is released.
bool focus(int icon, int32_t command, float speed)
{
    if (!camera_commands_active())
        return false;
    DisplayIco(DotIco[icon]);
    CommandFlag = command;
    FocusIrisPara.focus_speed = speed;
    return true;
}

// The manual-iris settings after a step (the new value is kept even when
// the request fails).
bool send_iris() { return OnvifSetVideoSources(&OnvifServerPara, &FocusIrisPara) == ONVIF_OK; }

}  // namespace

bool iris_step(FocusIris& lens, bool open)
{
    if (lens.min_iris == lens.max_iris)
        return false;
    const float target = open ? lens.max_iris : lens.min_iris;
    const float other = open ? lens.min_iris : lens.max_iris;
    if (target > other)
        lens.iris = std::min(lens.iris + IRIS_STEP, target);
    else
        lens.iris = std::max(lens.iris - IRIS_STEP, target);
    return true;
}

bool camera_commands_active() { return DisplayPara.state == STATE_CONTROL && camera_connected(); }

float ptz_velocity(int32_t step, float bound)
{
    const float grade = SystemPara.SpeedGrade;
    return (static_cast<float>(step) * grade) * bound;
}

bool ptz_steer(int pan, int tilt)
{
    if (!camera_commands_active())
        return false;
    OnvifPtzPara.x = pan == 0 ? 0.0f : ptz_velocity(PTZ_Para.pan_speed, pan < 0 ? nodes.x_min : nodes.x_max);
    OnvifPtzPara.y = tilt == 0 ? 0.0f : ptz_velocity(PTZ_Para.tilt_speed, tilt < 0 ? nodes.y_min : nodes.y_max);
    send_move("control ptz failed!");
    return true;
}

void ptz_stop_twice()
{
    if (!camera_commands_active())
        return;
    zero_velocities();
    send_stop();
    rsleep(STOP_REPEAT_US);
    send_stop();
}

void zoom_release()
{
    zero_velocities();
    if (camera_connected())
        send_stop();
}

void focus_release()
{
    if (camera_connected() && OnvifMoveStop(&OnvifServerPara) != ONVIF_OK)
        std::printf("Move stop failed!\n");
}

void KeyboardTele() { zoom(ICO_ZOOM_TELE, COMMAND_ZOOM_TELE, ZOOM_SPEED, "zoom tele failed!"); }
void KeyboardWide() { zoom(ICO_ZOOM_WIDE, COMMAND_ZOOM_WIDE, -ZOOM_SPEED, "zoom wide failed!"); }

void KeyboardNear()
{
    if (focus(ICO_FOCUS_NEAR, COMMAND_FOCUS_NEAR, FOCUS_SPEED) &&
        OnvifMove(&OnvifServerPara, &FocusIrisPara) != ONVIF_OK)
        std::printf("focus near failed!\n");
}

// A failed far move is reported by the request's error report alone.
void KeyboardFar()
{
    if (focus(ICO_FOCUS_FAR, COMMAND_FOCUS_FAR, -FOCUS_SPEED))
        OnvifMove(&OnvifServerPara, &FocusIrisPara);
}

// A failed open step is reported by the request's error report alone.
void KeyboardOpen()
{
    if (!camera_commands_active())
        return;
    DisplayIco(DotIco[ICO_IRIS_OPEN]);
    if (!iris_step(FocusIrisPara, true)) {
        std::printf("%s(%d): Error Iris.\n", __func__, __LINE__);
        return;
    }
    send_iris();
    std::printf("Current Iris=%f\n", static_cast<double>(FocusIrisPara.iris));
}

void KeyboardClose()
{
    if (!camera_commands_active())
        return;
    DisplayIco(DotIco[ICO_IRIS_CLOSE]);
    if (!iris_step(FocusIrisPara, false)) {
        std::printf("%s(%d): Error Iris.\n", __func__, __LINE__);
        return;
    }
    if (!send_iris())
        std::printf("iris close failed!\n");
    std::printf("Current Iris=%f\n", static_cast<double>(FocusIrisPara.iris));
}

// The push-button: a slow pan to the left that goes on until the next move
// or stop (nothing is sent on release, no icon is shown).
void KeyboardAuto()
{
    if (!camera_commands_active())
        return;
    OnvifPtzPara.x = AUTO_PAN_SPEED;
    OnvifPtzPara.y = 0.0f;
    send_move("control ptz failed!");
}

void KeyboardSpeed()
{
    if (DisplayPara.state != STATE_CONTROL)
        return;
    struct Grade {
        float grade;
        const char* name;
        int icon;
    };
    static constexpr Grade GRADES[] = {{SPEED_GRADE_FAST, "Fast", ICO_SPEED_FAST},
                                       {SPEED_GRADE_MIDDLE, "Middle", ICO_SPEED_MIDDLE},
                                       {SPEED_GRADE_SLOW, "Slow", ICO_SPEED_SLOW}};
    int32_t level = SpeedLevel + 1;
    if (level > 3)
        level = 1;
    SpeedLevel = level;
    const Grade& g = GRADES[level - 1];
    SystemPara.SpeedGrade = g.grade;
    std::printf("%s\n", g.name);
    DisplayIco(DotIco[g.icon]);
    save_config_tofile(SAVE_KEYBOARD);
}

// The F keys have no function.
void KeyboardF1() {}
void KeyboardF2() {}
