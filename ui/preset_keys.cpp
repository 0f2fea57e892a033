// The set-preset and call-preset keys, their Enter branches and the preset
// list refresh.
#include "ui/preset_keys.h"

#include "config/system_para.h"
#include "onvif/onvif_result.h"
#include "onvif/ptz.h"
#include "panel/text.h"
#include "ui/command_keys.h"
#include "ui/key_handlers.h"
#include "ui/ptz_commands.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <cstdio>
#include <cstring>

namespace {

// The control screen again, and OnvifPresetPara = "preset" + N; returns N.
int32_t name_typed_preset()
{
    const int32_t n = preset_number(typed_number());
    goto_screen(STATE_CONTROL);
    std::snprintf(OnvifPresetPara.token, sizeof OnvifPresetPara.token, "preset%d", n);
    return n;
}

}  // namespace

int32_t preset_number(int32_t n)
{
    return n < 1 || n > nodes.max_presets ? 1 : n;
}

void KeyboardSet()
{
    if (camera_commands_active())
        arm_command(ICO_SET_PRESET, COMMAND_SET_PRESET);
}

void KeyboardCall()
{
    if (camera_commands_active())
        arm_command(ICO_CALL_PRESET, COMMAND_CALL_PRESET);
}

void preset_enter_set()
{
    name_typed_preset();
    if (OnvifModifyPreset(&OnvifServerPara, &OnvifPresetPara) != ONVIF_OK) {
        std::printf("Create preset failed!\r");
        std::fflush(stdout);
    }
    // A refused store still refreshes the list: the camera may hold it anyway.
    std::printf("Set preset name is:%s\n", OnvifPresetPara.token);
    KeyboardGetPreset();
}

void preset_enter_call()
{
    const int32_t n = name_typed_preset();
    std::printf("Call preset%d name is:%s\n", n, OnvifPresetPara.token);
    if (OnvifGotoPreset(&OnvifServerPara, &OnvifPresetPara) != ONVIF_OK)
        std::printf("goto preset failed!\n");
}

void KeyboardGetPreset()
{
    if (SystemPara.disconnected == 1)
        return;
    std::memset(&PresetList, 0, sizeof PresetList);
    if (OnvifGetPreset(&OnvifServerPara, &PresetList) != ONVIF_OK)
        std::printf("Get preset failed!\n");
}
