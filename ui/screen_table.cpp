// The screen table and the command table.
#include "ui/screen_table.h"

#include "ui/connect.h"
#include "ui/entry.h"
#include "ui/key_handlers.h"
#include "ui/pattern_keys.h"
#include "ui/preset_keys.h"
#include "ui/ptz_commands.h"
#include "ui/registry_ui.h"
#include "ui/screen.h"
#include "ui/setup_menu.h"
#include "ui/tour_keys.h"
#include "ui/ui_state.h"

#include <array>
#include <cstddef>

namespace {

constexpr int32_t NO_STATE = -1;

// The digit fields (line, first column, most characters, cursor limit).
constexpr EntryField NO_FIELD = {FieldKind::none, 0, 0, 0, -1};
constexpr EntryField COMMAND_NUMBER = {FieldKind::command, 2, 4, 4, -1};
constexpr EntryField USER_OR_PASSWORD = {FieldKind::multitap, 0, 6, 12, -1};
constexpr EntryField CAMERA_ADDRESS = {FieldKind::digits, 1, 4, 15, 14};
constexpr EntryField CAMERA_PORT = {FieldKind::digits, 2, 6, 4, 4};
constexpr EntryField OWN_ADDRESS = {FieldKind::digits, 2, 1, 15, 14};
constexpr EntryField TOUR_NUMBER = {FieldKind::digits, 2, 4, 2, 2};

// A state without a screen: Escape reconnects, nothing else happens.
constexpr Screen OTHER_STATE = {NO_STATE, nullptr, nullptr, UI_Main, NO_FIELD,
                                nullptr,  nullptr, nullptr, nullptr};

// A screen whose stick only deletes (the text-entry screens).
constexpr Screen entry_screen(int32_t state, ScreenAction draw, ScreenAction enter,
                              ScreenAction escape, EntryField field)
{
    return {state, draw, enter, escape, field, nullptr, nullptr, EntryDeleteLast, nullptr};
}

// A camera list: the stick steps through it.
constexpr Screen list_screen(int32_t state, ScreenAction draw, ScreenAction enter)
{
    return {state, draw, enter, UI_Main, NO_FIELD, registry_list_previous, registry_list_next,
            nullptr, nullptr};
}

// A question: drawn, answered with Enter, left with Escape.
constexpr Screen question_screen(int32_t state, ScreenAction draw, ScreenAction enter,
                                 ScreenAction escape)
{
    return {state, draw, enter, escape, NO_FIELD, nullptr, nullptr, nullptr, nullptr};
}

// Indexed by the state; the rows 19 to 22 are states without a screen.
constexpr std::array<Screen, STATE_FACTORY_RESET + 1> SCREENS = {{
    {STATE_START, UI_Start, FirstConnect, FirstConnect, COMMAND_NUMBER, nullptr, nullptr, nullptr,
     nullptr},
    {STATE_CONTROL, UI_ConnectOK, command_enter, UI_Main, COMMAND_NUMBER, nullptr, nullptr,
     nullptr, nullptr},
    list_screen(STATE_SAVED_LIST, UI_Inquire, registry_enter_saved_list),
    list_screen(STATE_SEARCH_LIST, UI_Search, nullptr),
    // Adding a found camera: user name, then password on the same screen.
    entry_screen(STATE_FOUND_USER, UI_Search_Add, registry_enter_found_user, UI_Search,
                 USER_OR_PASSWORD),
    entry_screen(STATE_FOUND_PASSWORD, nullptr, registry_enter_found_password, UI_Search,
                 USER_OR_PASSWORD),
    // Adding a camera by hand: user name and password after address and port.
    entry_screen(STATE_HAND_USER, UI_Handle_Add2, registry_enter_hand_user, UI_Main,
                 USER_OR_PASSWORD),
    entry_screen(STATE_HAND_PASSWORD, nullptr, registry_enter_hand_password, UI_Main,
                 USER_OR_PASSWORD),
    entry_screen(STATE_HAND_ADDRESS, UI_Handle_Add, registry_enter_hand_address, UI_Main,
                 CAMERA_ADDRESS),
    entry_screen(STATE_HAND_PORT, nullptr, registry_enter_hand_port, UI_Main, CAMERA_PORT),
    // The setup menu: the stick steps through the items and flips values.
    {STATE_SETUP, setup_menu_open, setup_menu_enter, UI_Main, NO_FIELD, setup_menu_up,
     setup_menu_down, setup_menu_left, setup_menu_right},
    // Its static address entry: address, mask, gateway.
    entry_screen(STATE_SET_IP, UI_SetIP, setup_ip_enter, UI_Main, OWN_ADDRESS),
    entry_screen(STATE_SET_MASK, UI_SetMask, setup_mask_enter, UI_Main, OWN_ADDRESS),
    entry_screen(STATE_SET_GATEWAY, UI_SetGateway, setup_gateway_enter, UI_Main, OWN_ADDRESS),
    // The tour editor: the index, then each spot's preset, stay time and
    // speed; Escape from a spot's steps goes back to the index.
    entry_screen(STATE_TOUR_INDEX, UI_SetTour, tour_enter_index, UI_Main, TOUR_NUMBER),
    entry_screen(STATE_TOUR_PRESET, UI_SetTourSpot, tour_enter_preset, UI_SetTour, TOUR_NUMBER),
    entry_screen(STATE_TOUR_TIME, UI_SetTourTime, tour_enter_time, UI_SetTour, TOUR_NUMBER),
    entry_screen(STATE_TOUR_SPEED, UI_SetTourSpeed, tour_enter_speed, UI_SetTour, TOUR_NUMBER),
    // The reboot question after choosing DHCP.
    question_screen(STATE_REBOOT, UI_Reboot, SystemReboot, UI_Main),
    OTHER_STATE,
    OTHER_STATE,
    OTHER_STATE,
    OTHER_STATE,
    // The factory-reset question; Escape goes back to the menu.
    question_screen(STATE_FACTORY_RESET, UI_FactorySet, setup_factory_reset_enter, UI_Setup),
}};

constexpr bool is_screen_state(int32_t state)
{
    return (state >= STATE_START && state <= STATE_REBOOT) || state == STATE_FACTORY_RESET;
}

constexpr bool every_state_has_its_row()
{
    for (std::size_t i = 0; i < SCREENS.size(); ++i) {
        const int32_t state = static_cast<int32_t>(i);
        if (SCREENS[i].state != (is_screen_state(state) ? state : NO_STATE))
            return false;
    }
    return true;
}
static_assert(every_state_has_its_row(), "every screen state has its row, at its own index");

// The commands: flag, Enter, held, release, keeps the icon. Values without
// a row arm nothing.
constexpr Command COMMANDS[] = {
    {COMMAND_NONE, nullptr, false, nullptr, false},
    {COMMAND_SELECT_CAMERA, registry_enter_selection, false, nullptr, true},
    {COMMAND_SET_PRESET, preset_enter_set, false, nullptr, true},
    {COMMAND_CALL_PRESET, preset_enter_call, false, nullptr, true},
    {4, nullptr, false, nullptr, true},  // armed by no key; a release keeps the icon all the same
    {COMMAND_SAVED_LIST, nullptr, false, nullptr, true},
    {COMMAND_ZOOM_TELE, nullptr, true, zoom_release, false},
    {COMMAND_ZOOM_WIDE, nullptr, true, zoom_release, false},
    {COMMAND_FOCUS_NEAR, nullptr, true, focus_release, false},
    {COMMAND_FOCUS_FAR, nullptr, true, focus_release, false},
    {COMMAND_CALL_TOUR, tour_enter_call, false, nullptr, true},
    {COMMAND_PATTERN_RECORD, pattern_enter_record, false, nullptr, true},
    {COMMAND_PATTERN_STOPPED, nullptr, false, nullptr, false},
    {COMMAND_RUN_PATTERN, pattern_enter_run, false, nullptr, true},
    {COMMAND_IRIS_OPEN, nullptr, false, nullptr, false},
    {COMMAND_IRIS_CLOSE, nullptr, false, nullptr, false},
    {COMMAND_F1, nullptr, false, nullptr, false},
    {COMMAND_F2, nullptr, false, nullptr, false},
};

constexpr Command NO_COMMAND = {COMMAND_NONE, nullptr, false, nullptr, false};

constexpr int rows_of(int32_t flag)
{
    int rows = 0;
    for (const Command& c : COMMANDS)
        rows += c.flag == flag;
    return rows;
}

constexpr bool every_command_has_one_row()
{
    for (int32_t flag : {COMMAND_NONE, COMMAND_SELECT_CAMERA, COMMAND_SET_PRESET,
                         COMMAND_CALL_PRESET, COMMAND_SAVED_LIST, COMMAND_ZOOM_TELE,
                         COMMAND_ZOOM_WIDE, COMMAND_FOCUS_NEAR, COMMAND_FOCUS_FAR,
                         COMMAND_CALL_TOUR, COMMAND_PATTERN_RECORD, COMMAND_PATTERN_STOPPED,
                         COMMAND_RUN_PATTERN, COMMAND_IRIS_OPEN, COMMAND_IRIS_CLOSE, COMMAND_F1,
                         COMMAND_F2})
        if (rows_of(flag) != 1)
            return false;
    for (const Command& c : COMMANDS)
        if (rows_of(c.flag) != 1)
            return false;
    return true;
}
static_assert(every_command_has_one_row(), "every CommandFlag value has exactly one row");

}  // namespace

const Screen& screen_row(int32_t state)
{
    if (state >= 0 && static_cast<std::size_t>(state) < SCREENS.size())
        return SCREENS[static_cast<std::size_t>(state)];
    return OTHER_STATE;
}

void goto_screen(int32_t state)
{
    DisplayPara.state = state;
    if (ScreenAction draw = screen_row(state).draw)
        draw();
}

const Command& command_row(int32_t flag)
{
    for (const Command& c : COMMANDS)
        if (c.flag == flag)
            return c;
    return NO_COMMAND;
}

void command_enter()
{
    if (ScreenAction enter = command_row(CommandFlag).enter)
        enter();
}
