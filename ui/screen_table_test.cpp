// The screen table against the screen machine: for every state, what Enter,
// Escape and the stick's straight directions do there, how it is drawn and
// where the digit keys type; and what Enter does with each armed command.
#include "ui/screen_table.h"

#include "ui/connect.h"
#include "ui/entry.h"
#include "ui/pattern_keys.h"
#include "ui/preset_keys.h"
#include "ui/registry_ui.h"
#include "ui/screen.h"
#include "ui/setup_menu.h"
#include "ui/tour_keys.h"
#include "ui/ui_state.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

constexpr ScreenAction NONE = nullptr;
constexpr FieldKind NO = FieldKind::none, DIGITS = FieldKind::digits,
                    COMMAND = FieldKind::command, LETTERS = FieldKind::multitap;

struct Row {
    int32_t state;
    ScreenAction draw, enter, escape;
    FieldKind field;
    ScreenAction up, down, left, right;
};

// Every screen state has its draw, Enter and stick entries by now; the
// states without a screen only reconnect on Escape.
const Row kRows[] = {
    // state, draw, Enter, Escape, digit field, stick up, down, left, right
    {STATE_START,          UI_Start,       FirstConnect,                  FirstConnect, COMMAND, NONE,                   NONE,               NONE,            NONE},
    {STATE_CONTROL,        UI_ConnectOK,   command_enter,                 UI_Main,      COMMAND, NONE,                   NONE,               NONE,            NONE},
    {STATE_SAVED_LIST,     UI_Inquire,     registry_enter_saved_list,     UI_Main,      NO,      registry_list_previous, registry_list_next, NONE,            NONE},
    {STATE_SEARCH_LIST,    UI_Search,      NONE,                          UI_Main,      NO,      registry_list_previous, registry_list_next, NONE,            NONE},
    {STATE_FOUND_USER,     UI_Search_Add,  registry_enter_found_user,     UI_Search,    LETTERS, NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_FOUND_PASSWORD, NONE,           registry_enter_found_password, UI_Search,    LETTERS, NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_HAND_USER,      UI_Handle_Add2, registry_enter_hand_user,      UI_Main,      LETTERS, NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_HAND_PASSWORD,  NONE,           registry_enter_hand_password,  UI_Main,      LETTERS, NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_HAND_ADDRESS,   UI_Handle_Add,  registry_enter_hand_address,   UI_Main,      DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_HAND_PORT,      NONE,           registry_enter_hand_port,      UI_Main,      DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_SETUP,          setup_menu_open, setup_menu_enter,             UI_Main,      NO,      setup_menu_up,          setup_menu_down,    setup_menu_left, setup_menu_right},
    {STATE_SET_IP,         UI_SetIP,       setup_ip_enter,                UI_Main,      DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_SET_MASK,       UI_SetMask,     setup_mask_enter,              UI_Main,      DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_SET_GATEWAY,    UI_SetGateway,  setup_gateway_enter,           UI_Main,      DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_TOUR_INDEX,     UI_SetTour,     tour_enter_index,              UI_Main,      DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_TOUR_PRESET,    UI_SetTourSpot, tour_enter_preset,             UI_SetTour,   DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_TOUR_TIME,      UI_SetTourTime, tour_enter_time,               UI_SetTour,   DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_TOUR_SPEED,     UI_SetTourSpeed, tour_enter_speed,             UI_SetTour,   DIGITS,  NONE,                   NONE,               EntryDeleteLast, NONE},
    {STATE_REBOOT,         UI_Reboot,      SystemReboot,                  UI_Main,      NO,      NONE,                   NONE,               NONE,            NONE},
    {STATE_FACTORY_RESET,  UI_FactorySet,  setup_factory_reset_enter,     UI_Setup,     NO,      NONE,                   NONE,               NONE,            NONE},
    // States without a screen: Escape reconnects, nothing else.
    {20,                   NONE,           NONE,                          UI_Main,      NO,      NONE,                   NONE,               NONE,            NONE},
    {-1,                   NONE,           NONE,                          UI_Main,      NO,      NONE,                   NONE,               NONE,            NONE},
    {24,                   NONE,           NONE,                          UI_Main,      NO,      NONE,                   NONE,               NONE,            NONE},
};

TEST(ScreenTable, EachStateDrawsEntersEscapesTypesAndSteersAsItsScreen)
{
    for (int32_t state = STATE_START; state <= STATE_FACTORY_RESET; ++state) {
        if (state > STATE_REBOOT && state < STATE_FACTORY_RESET)
            continue;
        int rows = 0;
        for (const Row& r : kRows)
            rows += r.state == state;
        EXPECT_EQ(rows, 1) << "expected row of state " << state;
    }
    for (const Row& r : kRows) {
        const Screen& s = screen_row(r.state);
        const bool has_screen = (r.state >= 0 && r.state <= STATE_REBOOT) || r.state == STATE_FACTORY_RESET;
        EXPECT_EQ(s.state, has_screen ? r.state : -1) << r.state;
        EXPECT_EQ(s.draw, r.draw) << "draw, state " << r.state;
        EXPECT_EQ(s.enter, r.enter) << "Enter, state " << r.state;
        EXPECT_EQ(s.escape, r.escape) << "Escape, state " << r.state;
        EXPECT_EQ(s.field.kind, r.field) << "digit field, state " << r.state;
        EXPECT_EQ(s.up, r.up) << "stick up, state " << r.state;
        EXPECT_EQ(s.down, r.down) << "stick down, state " << r.state;
        EXPECT_EQ(s.left, r.left) << "stick left, state " << r.state;
        EXPECT_EQ(s.right, r.right) << "stick right, state " << r.state;
    }
}

TEST(ScreenTable, EnterOnTheControlScreenCarriesOutTheArmedCommand)
{
    const std::pair<int32_t, ScreenAction> armed[] = {
        {COMMAND_SELECT_CAMERA, registry_enter_selection}, {COMMAND_SET_PRESET, preset_enter_set},
        {COMMAND_CALL_PRESET, preset_enter_call},           {COMMAND_CALL_TOUR, tour_enter_call},
        {COMMAND_PATTERN_RECORD, pattern_enter_record},     {COMMAND_RUN_PATTERN, pattern_enter_run},
    };
    for (int32_t flag = -1; flag <= 31; ++flag) {
        ScreenAction expected = NONE;
        for (const auto& [armed_flag, enter] : armed)
            if (armed_flag == flag)
                expected = enter;
        EXPECT_EQ(command_row(flag).enter, expected) << flag;
    }
}

}  // namespace
