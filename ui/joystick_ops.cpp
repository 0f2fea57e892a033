// Stick operations as far as they act off the camera: the direction's icon,
// and on the other screens the screen's own entry for the direction (list
// stepping, the deletion step).
#include "ui/joystick_ops.h"

#include "panel/joystick.h"
#include "panel/text.h"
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
    if (show_direction(ICO_UP))
        screen_direction(&Screen::up);
}

void JoystickDown()
{
    if (show_direction(ICO_DOWN))
        screen_direction(&Screen::down);
}

void JoystickLeft()
{
    if (show_direction(ICO_LEFT))
        screen_direction(&Screen::left);
}

void JoystickRight()
{
    if (show_direction(ICO_RIGHT))
        screen_direction(&Screen::right);
}

void JoystickLeftUp() { show_direction(ICO_LEFT_UP); }
void JoystickLeftDown() { show_direction(ICO_LEFT_DOWN); }
void JoystickRightUp() { show_direction(ICO_RIGHT_UP); }
void JoystickRightDown() { show_direction(ICO_RIGHT_DOWN); }

void JoystickStop()
{
    if (DisplayPara.state == STATE_START)
        return;
    LcmClearIco(0);
}
