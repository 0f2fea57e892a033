// Local control of the camera lists: the cameras found by the last
// discovery (77), the saved registry (78, 79) and a discovery run (80).
#include "mgmt/local_control.h"

#include "app/process.h"
#include "mgmt/local_records.h"
#include "ui/registry.h"
#include "ui/ui_state.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kBanner = "/********************************/";
constexpr const char* kDashes = "/--------------------------------/";

void print_entries(const CameraList& list)
{
    const int count = camera_list_count(list);
    for (int i = 0; i < count; ++i)
        std::printf("%2d:IP:%s, Port:%d.\n", i, list.entries[i].address, list.entries[i].port);
}

// Reads a list file into a zeroed list; a missing file gives the empty list.
void read_list(const char* device_path, const char* fail_line, CameraList& list)
{
    std::memset(&list, 0, sizeof list);
    if (camera_list_read(device_path, list) == ListRead::missing)
        std::printf("%s\n", fail_line);
}

void send_list(const LocalRequest& rq, int type, const CameraList& list)
{
    if (local_send_payload(rq.sock, type, &list, sizeof list) != static_cast<int>(CX_LOCAL_HDR_LEN + sizeof list))
        std::printf("::Search fail\n");
}

} // namespace

void local_ctrl_get_found(const LocalRequest& rq)
{
    static CameraList list;
    read_list(SEARCH_RESULT_FILE, "open real_onvif_dev fail.", list);
    std::printf("/************%d***************/\n", camera_list_count(list));
    print_entries(list);
    std::printf("%s\n", kBanner);
    if (rq.want_reply)
        send_list(rq, LOCAL_GET_FOUND_CAMERAS, list);
}

void local_ctrl_get_saved(const LocalRequest& rq)
{
    static CameraList list;
    read_list(REGISTRY_FILE, "open /mnt/mtd/save_onvif_dev fail.", list);
    std::printf("%s\n", kDashes);
    print_entries(list);
    std::printf("%s\n", kDashes);
    if (rq.want_reply)
        send_list(rq, LOCAL_GET_SAVED_CAMERAS, list);
}

void local_ctrl_set_saved(const LocalRequest& rq)
{
    static CameraList list;
    std::memcpy(&list, rq.payload(), sizeof list);
    std::printf("%s\n", kBanner);
    std::printf("::CGI remote set device counter=%d\n", list.count);
    std::printf("here1\n");
    // The file and the registry in memory, from the sanitised image.
    const int written = registry_replace(list);
    std::printf("here2\n");
    if (written != 0)
        std::printf("::write /mnt/mtd/save_onvif_dev failed\n");
    std::printf("here3\n");
    std::printf("%s\n", kBanner);
    // A registry that did not reach the flash is reported as a failure.
    if (rq.want_reply)
        cx_send_local_msg(rq.sock, LOCAL_MSG_CLASS, LOCAL_SET_SAVED_CAMERAS, 0,
                          written == 0 ? LOCAL_RESULT_OK : LOCAL_RESULT_FAILED, 0);
}

void local_ctrl_search(const LocalRequest& rq)
{
    std::printf("%s\n", kBanner);
    std::printf("::CGI remote search onvif device start.%d\n", 0);
    // The text-entry timer runs the discovery and sets the result.
    SearchOnvifResult = 0;
    SearchOnvifFlag = 1;
    while (SearchOnvifResult.load() == 0)
        rsleep(1000000);
    SearchOnvifResult = 0;
    std::printf("%s\n", kBanner);
    if (rq.want_reply)
        cx_send_local_msg(rq.sock, LOCAL_MSG_CLASS, LOCAL_SEARCH_CAMERAS, 0, LOCAL_RESULT_OK, 0);
}
