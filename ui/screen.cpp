// Enter, Escape and the screens of the start and control states.
#include "ui/screen.h"

#include "config/netcfg.h"
#include "lan/net_status.h"
#include "panel/text.h"
#include "ui/system_para.h"
#include "ui/ui_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// What every Enter ends with.
void finish_enter()
{
    CommandFlag = 0;
    ResetTypePara();
    DisplayPara.list_index = 0;
    DisplayPara.menu_item = 0;
}

}  // namespace

void KeyboardEnter()
{
    DisplayIco(DotIco[ICO_ENTER]);
    // The per-screen actions (connecting a camera, adding one, the setup
    // menu, the armed preset and tour commands) are added with the screens
    // they belong to; state 3 and unknown states only reset the entry.
    finish_enter();
}

void KeyboardESC()
{
    DisplayIco(DotIco[ICO_ESC]);
    // The per-screen way back (to the start connection, the search list,
    // the tour index, the setup menu, or a reconnection) is added with the
    // screens it returns to.
    PatternRecordFlag = 0;
    TourSetFlag = 0;
    ResetTypePara();
    DisplayPara.entry_line = 0;
    CommandFlag = 0;
    DisplayPara.list_index = 0;
    DisplayPara.menu_item = 0;
}

void UI_NetworkBroken()
{
    DisplayString(1, 1, "NETWORK BROKEN!!!                       ");
}

void UI_Start()
{
    DisplayPara.state = STATE_START;
    LcmClearBMP(0);
    LcmClearStr(32);
    if (g_net_status == 0) {
        UI_NetworkBroken();
    } else {
        char own[sizeof g_netcfg.ipcamIP + 1] = {};
        std::memcpy(own, g_netcfg.ipcamIP, sizeof g_netcfg.ipcamIP);
        char line[48];
        std::snprintf(line, sizeof line, "HOST:%s", own);
        DisplayString(1, 1, line);
    }
    DisplayString(2, 1, ">>:");
    while (g_net_status == 0)
        sleep(1);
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
