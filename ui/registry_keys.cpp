// Keys of the camera registry: search, saved list, add, next and previous
// camera, and the Enter steps of the registry screens.
#include "config/system_para.h"
#include "onvif/discovery.h"
#include "panel/gpio.h"
#include "panel/text.h"
#include "ui/connect.h"
#include "ui/entry.h"
#include "ui/registry.h"
#include "ui/registry_ui.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The camera being added by hand, until its password is confirmed.
CameraEntry HandAddEntry;

void select_address(const char* address)
{
    camera_text_copy(OnvifServerPara.address, address);
    UI_Main();
}

// Enter on a user-name field: accepts a pending letter, ends the name and
// moves the cursor to the password line.
std::string finish_user_name()
{
    if (TypePara.pending != 0)
        type_accept_pending();
    DisplayChar(DisplayPara.entry_line, TypePara.count + 6, ' ');
    DisplayPara.entry_line = 2;
    DisplayChar(2, 6, '-');
    return TypeParaText();
}

// The search entry being added, or null when the search found nobody.
CameraEntry* found_entry()
{
    const int count = camera_list_count(OnvifDevicelistSearch);
    const int index = DisplayPara.search_index;
    if (index < 0 || index >= count)
        return nullptr;
    return &OnvifDevicelistSearch.entries[index];
}

}  // namespace

void KeyboardSearch()
{
    const int32_t state = DisplayPara.state;
    if (state != STATE_START && state != STATE_CONTROL && state != STATE_SAVED_LIST)
        return;
    UI_SearchInfor();
    if (OnvifClientDiscovery() != 0)
        std::printf("discover failed!\n");
    if (camera_list_read(SEARCH_RESULT_FILE, OnvifDevicelistSearch) == ListRead::missing)
        std::printf("open real_onvif_dev fail.\n");
    std::fflush(stdout);
    DisplayPara.search_index = 0;
    goto_screen(STATE_SEARCH_LIST);
}

void KeyboardInquire()
{
    ResetTypePara();
    registry_reload();
    std::printf("/---User inquire the onvif device-----/\n");
    const int count = camera_list_count(OnvifDevicelist);
    for (int i = 0; i < count; ++i) {
        const CameraEntry& e = OnvifDevicelist.entries[i];
        std::printf("%d  IP:%s  Port:%d  User:%s\n", i, e.address, e.port, e.user);
    }
    std::printf("/------------------------------------/\n");
    std::fflush(stdout);
    if (count == 0) {
        SystemPara.disconnected = 1;
        LED_OFF();
    }
    CommandFlag = COMMAND_SAVED_LIST;
    DisplayPara.list_index = 0;
    goto_screen(STATE_SAVED_LIST);
}

void KeyboardAdd()
{
    const int32_t state = DisplayPara.state;
    if (state == STATE_SEARCH_LIST) {
        ResetTypePara();
        // Nothing to add when the search found nobody.
        if (found_entry() == nullptr)
            return;
        if (camera_list_count(OnvifDevicelist) < CAMERA_LIST_MAX)
            goto_screen(STATE_FOUND_USER);
        else
            UI_TooMany();
    } else if (state == STATE_START || state == STATE_CONTROL) {
        ResetTypePara();
        if (camera_list_count(OnvifDevicelist) <= CAMERA_LIST_MAX - 1) {
            std::memset(&HandAddEntry, 0, sizeof HandAddEntry);
            goto_screen(STATE_HAND_ADDRESS);
        } else {
            UI_TooMany();
        }
    }
}

void KeyboardNext()
{
    if (DisplayPara.state != STATE_CONTROL)
        return;
    const int count = camera_list_count(OnvifDevicelist);
    int index = SystemPara.cur_camera + 1;
    if (index >= count || index < 0)
        index = 0;
    SystemPara.cur_camera = index;
    select_address(count == 0 ? "" : OnvifDevicelist.entries[index].address);
}

void KeyboardPrev()
{
    if (DisplayPara.state != STATE_CONTROL)
        return;
    const int count = camera_list_count(OnvifDevicelist);
    int index = SystemPara.cur_camera - 1;
    if (index < 0 || index >= count)
        index = count > 0 ? count - 1 : 0;
    SystemPara.cur_camera = index;
    select_address(count == 0 ? "" : OnvifDevicelist.entries[index].address);
}

void registry_enter_saved_list()
{
    const int count = camera_list_count(OnvifDevicelist);
    const int index = DisplayPara.list_index;
    if (index >= 0 && index < count)
        select_address(OnvifDevicelist.entries[index].address);
    else
        select_address("");
}

void registry_enter_selection()
{
    const std::string typed = TypeParaText();
    char address[sizeof OnvifServerPara.address] = "1.1.1.1";
    if (!typed.empty() && typed[0] == '.') {
        std::snprintf(address, sizeof address, "%s%s", SystemPara.ip_segment, typed.c_str());
    } else {
        const int number = std::atoi(typed.c_str());
        std::printf("Adrress=%d\n", number);
        std::fflush(stdout);
        const int count = camera_list_count(OnvifDevicelist);
        for (int i = 0; number != 0 && i < count; ++i) {
            const CameraEntry& e = OnvifDevicelist.entries[i];
            if (e.number != 0 && e.number == number) {
                camera_text_copy(address, e.address);
                break;
            }
        }
    }
    select_address(address);
}

void registry_enter_found_user()
{
    goto_screen(STATE_FOUND_PASSWORD);
    const std::string user = finish_user_name();
    if (CameraEntry* entry = found_entry())
        camera_text_copy(entry->user, user.c_str());
}

void registry_enter_found_password()
{
    CameraEntry* entry = found_entry();
    if (entry != nullptr)
        camera_text_copy(entry->password, TypeParaText().c_str());
    goto_screen(STATE_SEARCH_LIST);
    if (entry != nullptr)
        registry_save_entry(*entry);
}

void registry_enter_hand_address()
{
    const std::string typed = TypeParaText();
    if (!entry_address_valid(typed.c_str(), STATE_HAND_ADDRESS))
        return;
    goto_screen(STATE_HAND_PORT);
    DisplayChar(DisplayPara.entry_line, TypePara.count + 4, ' ');
    DisplayPara.entry_line = 2;
    DisplayChar(2, 6, '-');
    camera_text_copy(HandAddEntry.address, typed.c_str());
    std::printf("IP:%s\n", HandAddEntry.address);
    std::fflush(stdout);
}

void registry_enter_hand_port()
{
    HandAddEntry.port = std::atoi(TypeParaText().c_str());
    goto_screen(STATE_HAND_USER);
    std::printf("Port:%d\n", HandAddEntry.port);
    std::fflush(stdout);
}

void registry_enter_hand_user()
{
    goto_screen(STATE_HAND_PASSWORD);
    camera_text_copy(HandAddEntry.user, finish_user_name().c_str());
    std::printf("user:%s\n", HandAddEntry.user);
    std::fflush(stdout);
}

void registry_enter_hand_password()
{
    camera_text_copy(HandAddEntry.password, TypeParaText().c_str());
    registry_save_entry(HandAddEntry);
    UI_Main();
}
