// The set-pattern and call-pattern keys and their Enter branches.
#include "ui/pattern_keys.h"

#include "config/system_para.h"
#include "onvif/device_media.h"
#include "onvif/onvif_result.h"
#include "onvif/patterns.h"
#include "panel/text.h"
#include "ui/command_keys.h"
#include "ui/key_handlers.h"
#include "ui/ptz_commands.h"
#include "ui/screen.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <cstdio>

void KeyboardSetPattern()
{
    if (!camera_commands_active())
        return;
    ResetTypePara();
    if (camera_lacks(DeviceCapability.no_patterns))
        return;
    arm_command(ICO_SET_PATTERN, COMMAND_PATTERN_RECORD);
    if (PatternRecordFlag == 0)
        return;
    // The second press while recording stops at once, with no Enter.
    CommandFlag = COMMAND_PATTERN_STOPPED;
    PatternRecordFlag = 0;
    if (OnvifStopPatterns(&OnvifServerPara) != ONVIF_OK)
        std::printf("Stop pattern failed!\n");
}

void KeyboardCallPattern()
{
    if (camera_commands_active() && !camera_lacks(DeviceCapability.no_patterns))
        arm_command(ICO_CALL_PATTERN, COMMAND_RUN_PATTERN);
}

void pattern_enter_record()
{
    goto_screen(STATE_CONTROL);
    if (OnvifStartPatterns(&OnvifServerPara) == ONVIF_OK)
        PatternRecordFlag = ~0;
    else
        std::printf("Start pattern failed!\n");
}

void pattern_enter_run()
{
    goto_screen(STATE_CONTROL);
    if (OnvifRunPatterns(&OnvifServerPara) != ONVIF_OK)
        std::printf("Run pattern failed!\n");
}
