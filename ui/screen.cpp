// Enter, Escape and the screens of the start and control states.
#include "ui/screen.h"

#include "config/netcfg.h"
#include "config/system_para.h"
#include "lan/net_status.h"
#include "panel/text.h"
#include "ui/connect.h"
#include "ui/registry_ui.h"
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
    // The setup menu's and the armed preset and tour commands' actions are
    // added with the screens they belong to; state 3 and unknown states only
    // reset the entry.
    const int32_t state = DisplayPara.state;
    if (state == STATE_START)
        FirstConnect();
    else if (state == STATE_CONTROL && CommandFlag == 1)
        registry_enter_selection();
    else if (state == STATE_SAVED_LIST)
        registry_enter_saved_list();
    else if (state >= STATE_FOUND_USER && state <= STATE_HAND_PORT)
        registry_enter_add(state);
    finish_enter();
}

void KeyboardESC()
{
    DisplayIco(DotIco[ICO_ESC]);
    // The way back from the tour editor and the factory-reset question is
    // added with their screens.
    const int32_t state = DisplayPara.state;
    if (state == STATE_START)
        FirstConnect();
    else if (state == STATE_FOUND_USER || state == STATE_FOUND_PASSWORD)
        UI_Search();
    else if ((state < STATE_TOUR_PRESET || state > STATE_TOUR_SPEED) && state != STATE_FACTORY_RESET)
        UI_Main();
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
        char own[sizeof g_netcfg.ipcamIP + 1];
        netcfg_own_address(own);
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
