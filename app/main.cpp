// netkeyboard: the start sequence, the wait loop and the orderly stop.
#include "app/process.h"

#include "config/defaults.h"
#include "config/secret_files.h"
#include "config/sysconfig.h"
#include "config/system_para.h"
#include "lan/net_config.h"
#include "panel/gpio.h"
#include "panel/joystick.h"
#include "panel/keys.h"
#include "mgmt/local_control.h"
#include "platform/corvix.h"
#include "platform/platform.h"
#include "ui/connect.h"
#include "ui/entry.h"
#include "ui/joystick_ops.h"
#include "ui/key_handlers.h"
#include "ui/keymap.h"
#include "ui/screen.h"

#include <unistd.h>

#include <cstdio>

namespace {

// The panel's threads only report what happened; these are the user
// interface's answers to each report.
void install_panel_calls()
{
    g_key_scan_calls = {KeyboardTele, KeyboardWide,   JoystickStop, KeyboardAuto,
                        key_dispatch, KeyboardUplift, UI_Main,      UI_NetworkBroken};
    g_joystick_calls = {JoystickStop,     JoystickUP,       JoystickDown,
                        JoystickLeft,     JoystickRight,    JoystickLeftUp,
                        JoystickLeftDown, JoystickRightUp,  JoystickRightDown};
}

}  // namespace

int main(int, char** argv)
{
    // Diagnostics go to a log file on the bench: keep them line by line.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    keep_crypto_through_exit();
    platform_startup_check(argv[0]);

    install_signal_handlers();
    check_firmware_change();

    KeyboardMode = '0';
    std::printf("Keyboard Mode : %d\n", KeyboardMode);

    defaults_all();
    tighten_secret_files();
    Tavrel_config();

    CheckVersion();
    SystemPara.Language = 0;  // the user interface is English only

    // The network comes up on its own thread; the local control service
    // (the web pages' channel, and with it the remote channel) after it.
    cx_thread_create(nullptr, init_net_start, nullptr);
    sleep(1);
    unlink(nk_path("/mnt/mtd/failure").c_str());
    cx_thread_create(nullptr, thread_wait_local_client, nullptr);

    // The panel start-up waits for the network; the user interface then
    // shows the start screen. Then the key scanner, the joystick sampler and
    // the text-entry timer.
    install_panel_calls();
    if (init_gpio() == 0)
        InitKeyboard();
    cx_thread_create(nullptr, thread_key_scan, nullptr);
    cx_thread_create(nullptr, thread_get_ad_value, nullptr);
    cx_thread_create(nullptr, thread_type_timer, nullptr);

    while (poweroff == 0)
        sleep(1);

    // Orderly stop: the time client and the web server, then the reboot if
    // one was asked for.
    prog_stop("msntp");
    prog_stop("mini_httpd");
    sleep(2);
    if (restartflag != 0) {
        std::printf("To reboot system...\n");
        sleep(1);
        prog_reboot();
    }
    return 0;
}
