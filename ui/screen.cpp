// Enter, Escape and the screens of the start and control states.
#include "ui/screen.h"

#include "config/netcfg.h"
#include "config/system_para.h"
#include "lan/net_status.h"
#include "panel/text.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

void KeyboardEnter()
{
    DisplayIco(DotIco[ICO_ENTER]);
    if (ScreenAction enter = screen_row(DisplayPara.state).enter)
        enter();
    CommandFlag = COMMAND_NONE;
    ResetTypePara();
    DisplayPara.list_index = 0;
    DisplayPara.menu_item = 0;
}

void KeyboardESC()
{
    DisplayIco(DotIco[ICO_ESC]);
    if (ScreenAction escape = screen_row(DisplayPara.state).escape)
        escape();
    PatternRecordFlag = 0;
    TourSetFlag = 0;
    ResetTypePara();
    DisplayPara.entry_line = 0;
    CommandFlag = COMMAND_NONE;
    DisplayPara.list_index = 0;
    DisplayPara.menu_item = 0;
}

void UI_NetworkBroken()
{
    DisplayString(1, 1, "NETWORK BROKEN!!!                       ");
}

namespace {

void draw_start_screen()
{
    DisplayPara.state = STATE_START;
    LcmClearBMP(0);
    LcmClearStr(32);
    if (g_net_status == 0) {
        UI_NetworkBroken();
    } else {
        char own[sizeof g_netcfg.ipcamIP + 1];
        netcfg_own_address(own);
        char line[48];
        std::snprintf(line, sizeof line, "HOST:%s", own);
        DisplayString(1, 1, line);
    }
    DisplayString(2, 1, ">>:");
}

} // namespace

void UI_Start()
{
    draw_start_screen();
    if (g_net_status != 0)
        return;
    while (g_net_status == 0)
        sleep(1);
    // The network came up late (after the start-up wait, or after the DHCP
    // fallback): the screen shows the address now instead of the broken
    // network. Nothing else draws before this returns.
    draw_start_screen();
}

void UI_ConnectOK()
{
    DisplayPara.state = STATE_CONTROL;
    LcmClearStr(32);
    DisplayString(1, 1, "GOAL:");
    char address[sizeof OnvifServerPara.address + 1] = {};
    std::memcpy(address, OnvifServerPara.address, sizeof OnvifServerPara.address);
    DisplayString(1, 6, address);
    DisplayString(2, 1, ">>:                 ");
}

void UI_NotSupport()
{
    DisplayString(1, 1, "NOT SUPPORT!        ");
}
