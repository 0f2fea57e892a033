// Stick operations: the direction's icon, then on the control screen with a
// camera connected the camera's move (ui/ptz_commands.h), and on the other
// screens the screen's own entry for the direction (list stepping, the
// deletion step).
#include "ui/joystick_ops.h"

#include "panel/joystick.h"
#include "panel/text.h"
#include "ui/ptz_commands.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

namespace {

// Common start of a direction: nothing on the start screen, else the icon.
bool show_direction(int icon)
{
    if (DisplayPara.state == STATE_START)
        return false;
    DisplayIco(DotIco[icon]);
    return true;
}

// The screen's entry for a straight direction, on a new deflection only.
void screen_direction(ScreenAction Screen::*direction)
{
    if (PTZ_Para.dir == PTZ_Para.dir_last)
        return;
    if (ScreenAction action = screen_row(DisplayPara.state).*direction)
        action();
}

}  // namespace

void JoystickUP()
{
    if (show_direction(ICO_UP) && !ptz_steer(0, +1))
        screen_direction(&Screen::up);
}

void JoystickDown()
{
    if (show_direction(ICO_DOWN) && !ptz_steer(0, -1))
        screen_direction(&Screen::down);
}

void JoystickLeft()
{
    if (show_direction(ICO_LEFT) && !ptz_steer(-1, 0))
        screen_direction(&Screen::left);
}

void JoystickRight()
{
    if (show_direction(ICO_RIGHT) && !ptz_steer(+1, 0))
        screen_direction(&Screen::right);
}

// The diagonals steer the camera and do nothing on the other screens.
void JoystickLeftUp()
{
    if (show_direction(ICO_LEFT_UP))
        ptz_steer(-1, +1);
}

void JoystickLeftDown()
{
    if (show_direction(ICO_LEFT_DOWN))
        ptz_steer(-1, -1);
}

void JoystickRightUp()
{
    if (show_direction(ICO_RIGHT_UP))
        ptz_steer(+1, +1);
}

void JoystickRightDown()
{
    if (show_direction(ICO_RIGHT_DOWN))
        ptz_steer(+1, -1);
}

void JoystickStop()
{
    if (DisplayPara.state == STATE_START)
        return;
    LcmClearIco(0);
    ptz_stop_twice();
}
