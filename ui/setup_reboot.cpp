// The setup menu's notices, its two questions and the reboot they end in.
#include "ui/setup_menu.h"

#include "app/process.h"
#include "mgmt/remote.h"
#include "panel/text.h"
#include "platform/platform.h"
#include "ui/ui_state.h"

#include <unistd.h>

void UI_SetOk()
{
    DisplayString(1, 1, "--------Info--------");
    DisplayString(2, 1, "       Set Ok!      ");
}

void UI_SystemRebootInfo()
{
    DisplayString(1, 1, "--------Info--------");
    DisplayString(2, 1, "     Rebooting!     ");
}

void UI_Reboot()
{
    DisplayPara.state = STATE_REBOOT;
    DisplayString(1, 1, "Keyboard'll restart Are you sure?       ");
}

void UI_FactorySet()
{
    DisplayString(2, 1, "Factory Reset?     ");
}

void reboot_device()
{
    prog_reboot();
    restartflag = 1;
    poweroff = 1;
}

void SystemReboot()
{
    DisplayString(1, 1, "Restarting,pls wait.                    ");
    reboot_device();
}

void setup_factory_reset_enter()
{
    // The request is carried out by the next start. The registry goes now,
    // and the keyboard reboots, even when the request could not be written
    // (creat_defaultflag has printed why).
    creat_defaultflag();
    ::unlink(nk_path("/mnt/mtd/save_onvif_dev").c_str());
    SystemReboot();
}
