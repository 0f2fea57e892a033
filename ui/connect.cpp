// Connecting the current camera.
#include "ui/connect.h"

#include "config/netcfg.h"
#include "config/sysconfig.h"
#include "lan/net_status.h"
#include "onvif/camera_session.h"
#include "onvif/onvif_addresses.h"
#include "onvif/device_media.h"
#include "onvif/onvif_failure.h"
#include "onvif/onvif_result.h"
#include "onvif/patterns.h"
#include "onvif/ptz.h"
#include "panel/gpio.h"
#include "panel/text.h"
#include "ui/preset_keys.h"
#include "ui/registry.h"
#include "ui/screen_table.h"
#include "ui/tour_keys.h"
#include "ui/ui_state.h"

#include <cstdio>
#include <cstring>

namespace {

// The address text of the current camera, terminated.
struct CurrentAddress {
    char text[sizeof OnvifServerPara.address + 1] = {};
    CurrentAddress() { std::memcpy(text, OnvifServerPara.address, sizeof OnvifServerPara.address); }
};

void show_failure(int result)
{
    switch (onvif_result(result)) {
    case OnvifResult::auth_refused:
        UI_UserError();
        break;
    case OnvifResult::unreachable:
        UI_Timeout();
        break;
    default:
        UI_Error();
        break;
    }
}

int connect_failed(const CameraEntry* camera, int result)
{
    onvif_print_failure(camera);
    show_failure(result);
    SystemPara.disconnected = 1;
    LED_OFF();
    return result;
}

// The reads after a successful connection step, each failure only printed:
// identity, the velocity range and preset count, presets, tours, patterns,
// the lens limits.
void connection_reads()
{
    KeyboardGetDeviceInfo();
    KeyboardGetNodes();
    KeyboardGetPreset();
    KeyboardGetTours();
    KeyboardGetPattern();
    KeyboardGetIris();
}

void take_credentials(const CameraEntry& entry)
{
    OnvifServerPara.port = entry.port;
    camera_text_copy(OnvifServerPara.user, entry.user);
    camera_text_copy(OnvifServerPara.password, entry.password);
}

}  // namespace

void UI_UserError()
{
    DisplayString(1, 1, "User/password error!");
    DisplayString(2, 1, ">>:                 ");
}

void UI_Timeout()
{
    DisplayString(1, 1, "CONNECT TIMEOUT!    ");
    DisplayString(2, 1, ">>:                 ");
}

void UI_Error()
{
    DisplayString(1, 1, "CONNECT ERROR!      ");
    DisplayString(2, 1, ">>:                 ");
}

void UI_Inexistent()
{
    DisplayString(1, 1, "Device hasn't added!");
    DisplayString(2, 1, ">>:                 ");
    SystemPara.disconnected = 1;
    LED_OFF();
}

void UI_Offline()
{
    DisplayPara.state = STATE_CONTROL;
    DisplayString(1, 1, "Device is offline!  ");
    DisplayString(2, 1, ">>:                 ");
    SystemPara.disconnected = 1;
    LED_OFF();
}

int ConnectDevice(const CameraEntry* camera)
{
    // No camera takes commands while its service addresses are rewritten,
    // and its service addresses and lens limits are its own: a camera that
    // reports no PTZ service or no iris limits must not inherit the previous
    // camera's (its moves would steer the other camera).
    SystemPara.disconnected = 1;
    FocusIrisPara = FocusIris{};
    onvif_forget_service_addresses();
    DisplayString(1, 1, "CONNECTING...       ");
    DisplayString(2, 1, ">>:                 ");
    // What was learnt of the last camera (its clock, its authentication)
    // is learnt again for this one.
    onvif_session_forget();

    int result = OnvifCapabilities(camera);
    std::printf("connect result:%d\n", result);
    std::fflush(stdout);
    if (result != ONVIF_OK)
        return connect_failed(camera, result);

    result = OnvifGetPofiles(camera);
    std::printf("connect result1:%d\n", result);
    std::fflush(stdout);
    if (result != ONVIF_OK)
        return connect_failed(camera, result);

    save_config_tofile(SAVE_KEYBOARD);
    SystemPara.disconnected = 0;
    LED_ON();
    return 0;
}

void UI_Main()
{
    DisplayPara.state = STATE_CONTROL;
    DisplayPara.search_index = 0;

    const int index = registry_find_address(OnvifServerPara.address);
    if (index < 0) {
        std::printf("Device has not added!\n");
        UI_Inexistent();
        std::printf("\n");
        std::fflush(stdout);
        return;
    }
    take_credentials(OnvifDevicelist.entries[index]);
    std::printf("Current IP is:%s\n", CurrentAddress().text);
    std::fflush(stdout);

    if (ConnectDevice(&OnvifServerPara) != 0) {
        std::printf("\n");
        std::fflush(stdout);
        return;
    }
    SystemPara.cur_camera = index;
    connection_reads();
    goto_screen(STATE_CONTROL);
    std::printf("\n");
    std::fflush(stdout);
}

void FirstConnect()
{
    if (camera_list_count(OnvifDevicelist) == 0) {
        LcmClearStr(32);
        DisplayString(1, 1, "  There's no onvif  ");
        DisplayString(2, 1, "  device!");
        return;
    }
    const int index = registry_find_address(OnvifServerPara.address);
    std::printf("IP1:%s\n", CurrentAddress().text);
    std::fflush(stdout);
    if (index < 0) {
        const CameraEntry& first = OnvifDevicelist.entries[0];
        camera_text_copy(OnvifServerPara.address, first.address);
        OnvifServerPara.port = first.port;
        UI_Main();
        return;
    }

    const CameraEntry& entry = OnvifDevicelist.entries[index];
    OnvifServerPara.port = entry.port;
    if (FindDiscoveredCamera(entry.port) == 255) {
        std::printf("Device is offline!\n");
        std::fflush(stdout);
        UI_Offline();
        return;
    }
    std::printf("Saved IP is:%s\n", CurrentAddress().text);
    std::fflush(stdout);
    camera_text_copy(OnvifServerPara.user, entry.user);
    camera_text_copy(OnvifServerPara.password, entry.password);
    // The message screens of a failed attempt belong to the control state.
    DisplayPara.state = STATE_CONTROL;
    if (ConnectDevice(&OnvifServerPara) != 0)
        return;
    SystemPara.cur_camera = index;
    connection_reads();
    goto_screen(STATE_CONTROL);
}

void GetIPSegment(const char* address)
{
    char segment[sizeof SystemPara.ip_segment] = {};
    int dots = 0;
    size_t out = 0;
    for (size_t i = 0; address[i] != 0 && out + 1 < sizeof segment; ++i) {
        if (address[i] == '.' && ++dots == 3)
            break;
        segment[out++] = address[i];
    }
    std::memcpy(SystemPara.ip_segment, segment, sizeof segment);
}

int FindDiscoveredCamera(int port)
{
    CameraList found{};
    if (camera_list_read(SEARCH_RESULT_FILE, found) == ListRead::missing) {
        std::printf("open real_onvif_dev fail.\n");
        std::fflush(stdout);
    }
    const CurrentAddress current;
    const int count = camera_list_count(found);
    for (int i = 0; i < count; ++i) {
        const CameraEntry& e = found.entries[i];
        if (std::strncmp(e.address, current.text, sizeof e.address) != 0)
            continue;
        std::printf("IP:%s---Port:%d---port:%d\n", e.address, e.port, port);
        std::fflush(stdout);
        if (e.port == port)
            return i;
    }
    return 255;
}

void InitKeyboard()
{
    std::printf("NetStatus=%d\n", g_net_status.load());
    std::fflush(stdout);
    registry_load_at_start();
    goto_screen(STATE_START);
    char own[sizeof g_netcfg.ipcamIP + 1];
    netcfg_own_address(own);
    GetIPSegment(own);
}
