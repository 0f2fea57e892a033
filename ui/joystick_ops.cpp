// Stick operations as far as they act off the camera: the direction's icon,
// stepping the camera lists, and the deletion step on the text-entry screens.
#include "ui/joystick_ops.h"

#include "panel/joystick.h"
#include "panel/text.h"
#include "ui/entry.h"
#include "ui/registry_ui.h"
#include "ui/ui_state.h"

namespace {

bool is_text_entry_state(int32_t state)
{
    return (state >= STATE_FOUND_USER && state <= STATE_HAND_PORT) ||
           (state >= STATE_SET_IP && state <= STATE_TOUR_SPEED);
}

// Common start of a direction: nothing on the start screen, else the icon.
bool show_direction(int icon)
{
    if (DisplayPara.state == STATE_START)
        return false;
    DisplayIco(DotIco[icon]);
    return true;
}

}  // namespace

void JoystickUP()
{
    if (show_direction(ICO_UP) && PTZ_Para.dir != PTZ_Para.dir_last)
        registry_list_step(-1);
}

void JoystickDown()
{
    if (show_direction(ICO_DOWN) && PTZ_Para.dir != PTZ_Para.dir_last)
        registry_list_step(+1);
}

void JoystickRight() { show_direction(ICO_RIGHT); }
void JoystickLeftUp() { show_direction(ICO_LEFT_UP); }
void JoystickLeftDown() { show_direction(ICO_LEFT_DOWN); }
void JoystickRightUp() { show_direction(ICO_RIGHT_UP); }
void JoystickRightDown() { show_direction(ICO_RIGHT_DOWN); }

void JoystickLeft()
{
    if (!show_direction(ICO_LEFT))
        return;
    if (is_text_entry_state(DisplayPara.state) && PTZ_Para.dir != PTZ_Para.dir_last)
        EntryDeleteLast();
}

void JoystickStop()
{
    if (DisplayPara.state == STATE_START)
        return;
    LcmClearIco(0);
}
