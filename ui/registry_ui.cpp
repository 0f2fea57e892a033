// Screens of the camera registry and the stick stepping of its lists.
#include "ui/registry_ui.h"

#include "panel/text.h"
#include "ui/registry.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr const char* BLANK_LINE = "                    ";

void draw_position(int index, int count)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02d", index + 1);
    DisplayString(1, 15, number);
    DisplayString(1, 17, "/");
    std::snprintf(number, sizeof number, "%02d", count);
    DisplayString(1, 18, number);
}

void draw_address(const CameraEntry& entry)
{
    DisplayString(2, 1, BLANK_LINE);
    DisplayString(2, 1, entry.address);
}

// A list screen: its title and entry `index` of `list`, or the no-device
// texts when the list is empty. Returns the index shown.
int draw_list(const CameraList& list, int index, const char* title, const char* empty_line2)
{
    LcmClearStr(32);
    const int count = camera_list_count(list);
    if (count == 0) {
        DisplayString(1, 1, "  There's no onvif  ");
        DisplayString(2, 1, empty_line2);
        return 0;
    }
    if (index < 0 || index >= count)
        index = 0;
    DisplayString(1, 1, title);
    draw_position(index, count);
    draw_address(list.entries[index]);
    return index;
}

void entry_screen(int32_t state, const char* line1, const char* line2)
{
    DisplayPara.state = state;
    DisplayPara.entry_line = 1;
    DisplayString(1, 1, line1);
    DisplayString(2, 1, line2);
}

}  // namespace

void UI_SearchInfor()
{
    DisplayString(1, 1, "Searching onvif     ");
    DisplayString(2, 1, "device...           ");
}

void UI_Search()
{
    DisplayPara.state = STATE_SEARCH_LIST;
    DisplayPara.search_index =
        draw_list(OnvifDevicelistSearch, DisplayPara.search_index, "Searched CAM: 00/00 ", "  device!");
}

void UI_Inquire()
{
    DisplayPara.state = STATE_SAVED_LIST;
    DisplayPara.list_index = draw_list(OnvifDevicelist, DisplayPara.list_index,
                                       "Saved camera: 00/00 ", "  device!           ");
}

void UI_Search_Add()
{
    entry_screen(STATE_FOUND_USER, "User:-              ", "Pswd:               ");
}

void UI_Handle_Add()
{
    entry_screen(STATE_HAND_ADDRESS, "IP:-                ", "Port:               ");
}

void UI_Handle_Add2()
{
    entry_screen(STATE_HAND_USER, "User:-              ", "Pswd:               ");
}

void UI_TooMany()
{
    DisplayString(1, 1, "You can not add CAM!");
}

void UI_FormatError()
{
    DisplayString(1, 1, "--------Error-------");
    DisplayString(2, 1, "    Format Error    ");
}

int netIpIsValid(const char* text)
{
    in_addr address{};
    const int result = inet_pton(AF_INET, text, &address);
    if (result == 1)
        return 80;
    if (result == 0)
        std::printf("\"%s\" is not a valid IPv4 address\r\n", text);
    else
        std::printf("EAFNOSUPPORT\r");
    std::fflush(stdout);
    return 81;
}

bool entry_address_valid(const char* text, int32_t retry_state)
{
    if (netIpIsValid(text) == 80)
        return true;
    UI_FormatError();
    sleep(1);
    goto_screen(retry_state);
    return false;
}

void registry_list_step(int step)
{
    const int32_t state = DisplayPara.state;
    const CameraList* list = nullptr;
    std::atomic<int32_t>* index = nullptr;
    if (state == STATE_SAVED_LIST) {
        list = &OnvifDevicelist;
        index = &DisplayPara.list_index;
    } else if (state == STATE_SEARCH_LIST) {
        list = &OnvifDevicelistSearch;
        index = &DisplayPara.search_index;
    } else {
        return;
    }
    const int count = camera_list_count(*list);
    if (count == 0)
        return;
    int next = index->load() + step;
    if (next < 0 || next >= count)
        next = step < 0 ? count - 1 : 0;
    *index = next;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", next + 1);
    DisplayString(1, 15, number);
    draw_address(list->entries[next]);
}

void registry_list_previous() { registry_list_step(-1); }
void registry_list_next() { registry_list_step(+1); }
