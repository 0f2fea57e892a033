// The camera-selection key and the key release (the PTZ and lens keys are
// in ui/ptz_commands.cpp; the preset, tour and pattern keys in
// ui/preset_keys.cpp, ui/tour_keys.cpp, ui/tour_editor.cpp and
// ui/pattern_keys.cpp; the setup key in ui/setup_menu.cpp). Each one is
// called by the scanner with its key.
#include "ui/key_handlers.h"

#include "panel/joystick.h"
#include "panel/text.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

// Selection by camera number or address byte: digits follow, Enter selects.
void KeyboardIP()
{
    const int32_t state = DisplayPara.state;
    if (state != STATE_START && state != STATE_CONTROL)
        return;
    DisplayIco(DotIco[ICO_IP]);
    ResetTypePara();
    CommandFlag = COMMAND_SELECT_CAMERA;
}

// A matrix key was released: ends a held zoom or focus and clears the icon,
// except while an entry waits for digits or Enter.
void KeyboardUplift()
{
    const Command& command = command_row(CommandFlag);
    if (command.held) {
        if (command.release)
            command.release();
        CommandFlag = COMMAND_NONE;
        LcmClearIco(0);
    } else if (!command.keeps_icon) {
        LcmClearIco(0);
    }
}
