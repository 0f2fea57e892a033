// The static address entry of the setup menu: address, mask and gateway in
// turn, each checked as a dotted IPv4 address; the confirmed gateway stores
// all three and reboots the keyboard into them.
#include "ui/setup_menu.h"

#include "config/netcfg.h"
#include "config/sysconfig.h"
#include "lan/text_copy.h"
#include "panel/text.h"
#include "ui/registry_ui.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <unistd.h>

#include <string>

char temp_ip[16];
char temp_mask[16];
char temp_gateway[16];

namespace {

void entry_screen(int32_t state, const char* title)
{
    DisplayPara.state = state;
    DisplayPara.entry_line = 2;
    DisplayString(1, 1, title);
    DisplayString(2, 1, "-                   ");
}

// Keeps the typed text in `accepted`; true when it is a dotted address.
// Otherwise the format error shows for a second and the entry of `state`
// starts again (the earlier values stay accepted).
bool accept(char (&accepted)[16], int32_t state)
{
    copy_text(accepted, TypeParaText().c_str());
    return entry_address_valid(accepted, state);
}

void store_static_address()
{
    {
        NetcfgGuard guard;
        copy_text(g_netcfg.ipcamIP, temp_ip);
        copy_text(g_netcfg.ipcamIPMask, temp_mask);
        copy_text(g_netcfg.ipcamGatewayIP, temp_gateway);
        g_netcfg.conn_mod = 0;
    }
    save_network_settings(0);
}

}  // namespace

void UI_SetIP() { entry_screen(STATE_SET_IP, "IP ADDRESS:         "); }
void UI_SetMask() { entry_screen(STATE_SET_MASK, "SUBNET MASK:        "); }
void UI_SetGateway() { entry_screen(STATE_SET_GATEWAY, "GATEWAY:            "); }

void setup_ip_enter()
{
    if (accept(temp_ip, STATE_SET_IP))
        goto_screen(STATE_SET_MASK);
}

void setup_mask_enter()
{
    if (accept(temp_mask, STATE_SET_MASK))
        goto_screen(STATE_SET_GATEWAY);
}

void setup_gateway_enter()
{
    if (!accept(temp_gateway, STATE_SET_GATEWAY))
        return;
    store_static_address();
    UI_SetOk();
    sleep(1);
    UI_SystemRebootInfo();
    sleep(1);
    reboot_device();
}
