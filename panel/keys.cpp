// The key scanner thread.
#include "panel/keys.h"

#include "app/process.h"
#include "config/system_para.h"
#include "lan/net_status.h"
#include "panel/gpio.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

std::atomic<int> KeyScanFlag{1};
std::atomic<int> NetBrokenFlag{0};

KeyScanCalls g_key_scan_calls = {};

void key_beep()
{
    if (SystemPara.Buzzer == 0)
        return;
    BUZZER_ON();
    usleep(100000);
    BUZZER_OFF();
}

namespace {

void call(void (*handler)())
{
    if (handler)
        handler();
}

void idle_configuration()
{
    RowOutput(0);
    ColumnInput();
}

// While the network is down no key is handled; the camera is reconnected
// once when it is back.
void network_watch()
{
    if (g_net_status == 0) {
        do {
            std::printf("Network broken![1] Status=%d\n", g_net_status.load());
            call(g_key_scan_calls.network_broken);
            sleep(1);
            NetBrokenFlag = 1;
        } while (g_net_status == 0);
        NetBrokenFlag = 0;
        call(g_key_scan_calls.reconnect);
    } else if (NetBrokenFlag == 1) {
        NetBrokenFlag = 0;
        call(g_key_scan_calls.reconnect);
    }
}

void scan_rocker()
{
    const int first = GetZoomValue();
    if (first == ZOOM_IDLE)
        return;
    if (first == ZOOM_TELE)
        call(g_key_scan_calls.tele);
    else if (first == ZOOM_WIDE)
        call(g_key_scan_calls.wide);
    do
        rsleep(2000);
    while (GetZoomValue() == first);
    call(g_key_scan_calls.stop);
}

void scan_button()
{
    const int value = GetJoystickButton();
    if (value < 0) {
        perror("IOCTL err!\n");
        return;
    }
    if (value != JOYSTICK_BUTTON_PRESSED)
        return;
    key_beep();
    call(g_key_scan_calls.auto_pan);
    int now;
    do {
        rsleep(2000);
        now = GetJoystickButton();
    } while (now == JOYSTICK_BUTTON_PRESSED);
}

void scan_matrix()
{
    const int columns = GetColumnValue();
    if (columns < 0)
        perror("IOCTL err!\n");
    if (columns == KEY_COLUMNS_IDLE)
        return;

    ColumnOutput(static_cast<uint32_t>(columns));
    RowInput();
    const int rows = GetRowValue();
    key_beep();
    if (g_key_scan_calls.key)
        g_key_scan_calls.key(columns + rows);

    for (;;) {
        rsleep(2000);
        const int now = GetRowValue();
        if (now < 0)
            perror("IOCTL err!\n");
        if (now == KEY_ROWS_IDLE)
            break;
    }
    call(g_key_scan_calls.uplift);
    idle_configuration();
}

}  // namespace

void* thread_key_scan(void*)
{
    pthread_setname_np(pthread_self(), "key_scan");  // for top -H and gdb
    idle_configuration();
    while (KeyScanFlag != 0) {
        rsleep(2000);
        network_watch();
        scan_rocker();
        scan_button();
        scan_matrix();
    }
    return nullptr;
}
