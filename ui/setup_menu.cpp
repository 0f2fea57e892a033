// The setup menu: six items on line 2 under the title, stepped with the
// stick and confirmed with Enter.
#include "ui/setup_menu.h"

#include "config/netcfg.h"
#include "config/sysconfig.h"
#include "config/system_para.h"
#include "panel/text.h"
#include "ui/connect.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <cstdio>

namespace {

constexpr const char* BLANK_LINE = "                    ";

void draw_title()
{
    DisplayString(1, 1, "     Setup    01/06 ");
}

void draw_item(int32_t item)
{
    const bool on = DisplayPara.menu_value != 0;
    switch (item) {
    case SETUP_OWN_ADDRESS: {
        char own[sizeof g_netcfg.ipcamIP + 1];
        netcfg_own_address(own);
        char line[32];
        std::snprintf(line, sizeof line, "IP:%s", own);
        DisplayString(2, 1, BLANK_LINE);
        DisplayString(2, 1, line);
        break;
    }
    case SETUP_NETWORK_TYPE:
        DisplayString(2, 1, "IP:                 ");
        DisplayString(2, 5, on ? "Dhcp            " : "Static          ");
        break;
    case SETUP_KEY_SOUND:
        DisplayString(2, 1, "Key Sound:          ");
        DisplayString(2, 12, on ? "On      " : "Off     ");
        break;
    case SETUP_LANGUAGE:
        DisplayString(2, 1, "Language: En        ");
        break;
    case SETUP_VERSION:
        DisplayString(2, 1, BLANK_LINE);
        DisplayString(2, 1, "Version:1.0.0.2");
        break;
    case SETUP_FACTORY_RESET:
        DisplayString(2, 1, "Factory Reset       ");
        break;
    default:
        break;
    }
}

// The menu from another screen: its title and the pending language. The
// item index is 0 then (Enter and Escape reset it; other keys do not, so
// it is reset here too). Back from the factory-reset question the reset
// item stays on line 2 while the index is 0, as the question left it.
void open_menu(int32_t from_state)
{
    draw_title();
    DisplayPara.pending_language = SystemPara.Language.load();
    DisplayPara.menu_item = 0;
    draw_item(from_state == STATE_FACTORY_RESET ? SETUP_FACTORY_RESET : SETUP_OWN_ADDRESS);
    DisplayPara.state = STATE_SETUP;
}

// Normalised to the two choices the item flips between.
int32_t choice_of(int32_t stored)
{
    return stored != 0 ? 1 : 0;
}

// Up (-1) or down (+1): the next item, wrapping; its value loaded from the
// settings on arrival; the item number in the title.
void step(int direction)
{
    const int32_t item = (DisplayPara.menu_item + direction + SETUP_ITEMS) % SETUP_ITEMS;
    DisplayPara.menu_item = item;
    if (item == SETUP_NETWORK_TYPE)
        DisplayPara.menu_value = choice_of(SystemPara.NetMode);
    else if (item == SETUP_KEY_SOUND)
        DisplayPara.menu_value = choice_of(SystemPara.Buzzer);
    else if (item == SETUP_LANGUAGE)
        DisplayPara.menu_value = SystemPara.Language.load();
    UI_Setup();
    char number[8];
    std::snprintf(number, sizeof number, "%02d", item + 1);
    DisplayString(1, 15, number);
}

void flip()
{
    const int32_t item = DisplayPara.menu_item;
    if (item == SETUP_NETWORK_TYPE || item == SETUP_KEY_SOUND)
        DisplayPara.menu_value = DisplayPara.menu_value != 0 ? 0 : 1;
    UI_Setup();
}

// DHCP is stored at once; the reboot question follows. A static address is
// stored only once the gateway is confirmed, so an entry left with Escape
// changes nothing.
void choose_network_type()
{
    if (DisplayPara.menu_value == 0) {
        goto_screen(STATE_SET_IP);
        return;
    }
    {
        NetcfgGuard guard;
        g_netcfg.conn_mod = 1;
    }
    save_network_settings(1);
    goto_screen(STATE_REBOOT);
}

}  // namespace

void KeyboardSetup()
{
    UI_Setup();
}

void UI_Setup()
{
    const int32_t state = DisplayPara.state;
    if (state != STATE_SETUP) {
        open_menu(state);
        return;
    }
    draw_item(DisplayPara.menu_item);
}

void setup_menu_open()
{
    open_menu(STATE_SETUP);
}

void setup_menu_up() { step(-1); }
void setup_menu_down() { step(+1); }
void setup_menu_left() { flip(); }
void setup_menu_right() { flip(); }

void setup_menu_enter()
{
    switch (DisplayPara.menu_item) {
    case SETUP_NETWORK_TYPE:
        choose_network_type();
        break;
    case SETUP_KEY_SOUND:
        // The key scanner reads Buzzer for every beep: the next key obeys.
        SystemPara.Buzzer = DisplayPara.menu_value.load();
        save_config_tofile(SAVE_KEYBOARD);
        UI_Main();
        break;
    case SETUP_LANGUAGE:
        SystemPara.Language = DisplayPara.pending_language.load();
        save_config_tofile(SAVE_KEYBOARD);
        UI_Main();
        break;
    case SETUP_FACTORY_RESET:
        goto_screen(STATE_FACTORY_RESET);
        break;
    default:  // the own address and the version: nothing to change
        UI_Main();
        break;
    }
}
