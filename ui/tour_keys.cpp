// The call-tour key, its Enter branch and the tour refresh.
#include "ui/tour_keys.h"

#include "config/system_para.h"
#include "lan/text_copy.h"
#include "onvif/device_media.h"
#include "onvif/onvif_result.h"
#include "onvif/ptz.h"
#include "panel/text.h"
#include "ui/command_keys.h"
#include "ui/key_handlers.h"
#include "ui/ptz_commands.h"
#include "ui/screen.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <cstdio>
#include <cstring>

namespace {

// The editor offers tours 1 to 4, so a camera is brought to that many.
constexpr int32_t TOURS_OFFERED = 4;

}  // namespace

void KeyboardCallTour()
{
    if (camera_commands_active() && !camera_lacks(DeviceCapability.no_tours))
        arm_command(ICO_CALL_TOUR, COMMAND_CALL_TOUR);
}

void tour_enter_call()
{
    const int32_t n = typed_number();
    goto_screen(STATE_CONTROL);
    if (n < 1 || n > TOUR_SLOTS)
        return;
    TourList.current = n - 1;
    // A slot the camera never filled has an empty token; the camera refuses it.
    copy_text(TourList.start_token, TourList.tours[n - 1].token);
    std::printf("Call tour name is:%s\n", TourList.start_token);
    if (OnvifOperatePresetTour(&OnvifServerPara, &TourList) != ONVIF_OK)
        std::printf("Operate tours failed!\n");
}

void KeyboardGetTours()
{
    if (SystemPara.disconnected == 1 || DeviceCapability.no_tours == 1)
        return;
    // The read fills only the slots of the tokens it gets: the slots of the
    // camera connected before must not stay behind.
    std::memset(&TourList, 0, sizeof TourList);
    if (OnvifGetPresetTours(&OnvifServerPara, &TourList) != ONVIF_OK) {
        std::printf("Operate tours failed!\n");
        return;
    }
    bool created = false;
    // Every attempt counts, so a camera that refuses is asked at most four times.
    while (TourList.count < TOURS_OFFERED) {
        if (OnvifCreatePresetTour(&OnvifServerPara) != ONVIF_OK)
            std::printf("Create tours failed!\n");
        TourList.count = TourList.count + 1;
        created = true;
    }
    if (created && OnvifGetPresetTours(&OnvifServerPara, &TourList) != ONVIF_OK)
        std::printf("Operate tours failed!\n");
}
