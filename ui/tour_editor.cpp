// The tour editor: the tour-setup key opens it on the index screen and,
// pressed again, saves the tour; Enter walks each spot through its preset,
// stay time and speed; the tenth spot saves the tour by itself.
#include "ui/tour_keys.h"

#include "config/system_para.h"
#include "onvif/device_media.h"
#include "onvif/onvif_result.h"
#include "onvif/ptz.h"
#include "panel/text.h"
#include "ui/command_keys.h"
#include "ui/connect.h"
#include "ui/key_handlers.h"
#include "ui/preset_keys.h"
#include "ui/screen.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Tours 1 to 4 of the index screen.
constexpr int32_t TOURS_EDITABLE = 4;

void editor_screen(int32_t state, const char* line1)
{
    DisplayPara.state = state;
    DisplayString(1, 1, line1);
    DisplayString(2, 1, ">>:                 ");
    DisplayPara.entry_line = 2;
}

// The tour being edited; its slot is kept inside the table whatever wrote
// the record last.
TourEntry& current_tour()
{
    if (TourList.current < 0 || TourList.current >= TOUR_SLOTS)
        TourList.current = 0;
    return TourList.tours[TourList.current];
}

// The spot being added (the one after the spots in use).
TourSpotEntry& current_spot()
{
    TourEntry& tour = current_tour();
    if (tour.spot_count < 0 || tour.spot_count >= TOUR_SPOTS)
        tour.spot_count = 0;
    return tour.spots[tour.spot_count];
}

void save_current_tour()
{
    if (OnvifModifyPresetTour(&OnvifServerPara, &TourList) != ONVIF_OK)
        std::printf("Modify tours failed!\n");
}

}  // namespace

void UI_SetTour() { editor_screen(STATE_TOUR_INDEX, "SET THE INDEX: (1-4)"); }

void UI_SetTourSpot()
{
    char line[32];
    std::snprintf(line, sizeof line, "ADD THE PRESET:%02d/10", current_tour().spot_count + 1);
    editor_screen(STATE_TOUR_PRESET, line);
}

void UI_SetTourTime() { editor_screen(STATE_TOUR_TIME, "SET THE STAY TIME:  "); }

void UI_SetTourSpeed() { editor_screen(STATE_TOUR_SPEED, "SET THE TOUR SPEED: "); }

void UI_TourRange()
{
    DisplayString(1, 1, "OUT OF RANGE!RETRY: ");
    DisplayString(2, 1, ">>:                 ");
}

void KeyboardSetTours()
{
    const int32_t state = DisplayPara.state;
    if ((state != STATE_CONTROL && state != STATE_TOUR_PRESET) || SystemPara.disconnected == 1)
        return;
    if (camera_lacks(DeviceCapability.no_tours))
        return;
    ResetTypePara();
    if (TourSetFlag == 0) {
        TourSetFlag = ~TourSetFlag;
        goto_screen(STATE_TOUR_INDEX);
        return;
    }
    TourSetFlag = ~TourSetFlag;
    save_current_tour();
    UI_Main();
}

void tour_enter_index()
{
    if (!typed_anything())
        return;
    const int32_t n = typed_number();
    if (n < 1 || n > TOURS_EDITABLE) {
        std::printf("Out of range!\n");
        UI_TourRange();
        return;
    }
    TourList.current = n - 1;
    std::printf("Current tour is:%d\n", TourList.current);
    // The tour is rebuilt from its first spot.
    current_tour().spot_count = 0;
    goto_screen(STATE_TOUR_PRESET);
}

void tour_enter_preset()
{
    if (!typed_anything())
        return;
    TourSpotEntry& spot = current_spot();
    std::snprintf(spot.preset_token, sizeof spot.preset_token, "%d", preset_number(typed_number()));
    std::printf("Add preset is:%s\n", spot.preset_token);
    goto_screen(STATE_TOUR_TIME);
}

void tour_enter_time()
{
    if (!typed_anything())
        return;
    TourSpotEntry& spot = current_spot();
    spot.stay_time = static_cast<int64_t>(typed_number()) * 1000;
    std::printf("Stay time is:%" PRId64 "\n", spot.stay_time);
    goto_screen(STATE_TOUR_SPEED);
}

void tour_enter_speed()
{
    if (!typed_anything())
        return;
    TourSpotEntry& spot = current_spot();
    spot.speed = typed_number();
    std::printf("Tour speed is:%d\n", spot.speed);
    TourEntry& tour = current_tour();
    if (tour.spot_count + 1 < TOUR_SPOTS) {
        tour.spot_count = tour.spot_count + 1;
        goto_screen(STATE_TOUR_PRESET);
        return;
    }
    // The tenth spot: the tour is full and goes to the camera.
    tour.spot_count = TOUR_SPOTS;
    goto_screen(STATE_TOUR_INDEX);
    save_current_tour();
}
