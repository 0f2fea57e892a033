// corvix-client local: the saved (78, 79) and found (77) camera lists and a
// discovery (80).
#include "mgmt/client/camera_entries.h"
#include "mgmt/client/client_local.h"
#include "platform/corvix/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entries file of --out holds passwords: only its owner reads it.
bool write_private(const std::string& path, const std::string& text)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0)
        return false;
    return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int show_list(const LocalKeyboard& k, const CliArgs& a, int32_t type)
{
    const bool out = a.size() == 3 && a[1] == "--out";
    if (a.size() != 1 && !out)
        return cli_usage_error();
    CameraList list;
    if (!fetch_list(k, type, &list))
        return CLI_ERROR;
    std::fputs(camera_list_table(list).c_str(), stdout);
    if (out) {
        std::string text;
        for (int i = 0; i < camera_entries_count(list); ++i)
            text += camera_entry_text(list.entries[i]) + "\n";
        if (!write_private(a[2], text)) {
            std::fprintf(stderr, "corvix-client: cannot write %s\n", a[2].c_str());
            return CLI_ERROR;
        }
        std::printf("entries written to %s\n", a[2].c_str());
    }
    return CLI_DONE;
}

int cmd_save_cameras(const LocalKeyboard& k, const CliArgs& a)
{
    CameraList list;
    if (a.size() != 2)
        return cli_usage_error();
    if (!read_records(a[1], camera_list_parse, &list))
        return CLI_ERROR;
    const int rc = send_for_result(k, "saved cameras", local_request(LOCAL_SET_SAVED_CAMERAS, true, record_bytes(list)));
    if (rc == CLI_DONE && fetch_list(k, LOCAL_GET_SAVED_CAMERAS, &list))
        std::fputs(camera_list_table(list).c_str(), stdout);
    return rc;
}

int cmd_search(const LocalKeyboard& k, const CliArgs& a)
{
    if (a.size() != 1)
        return cli_usage_error();
    std::printf("searching (the keyboard answers once its discovery has ended)...\n");
    std::fflush(stdout);
    const int rc = send_for_result(k, "discovery", local_request(LOCAL_SEARCH_CAMERAS, true));
    CameraList list;
    if (rc == CLI_DONE && fetch_list(k, LOCAL_GET_FOUND_CAMERAS, &list))
        std::fputs(camera_list_table(list).c_str(), stdout);
    return rc;
}

} // namespace

int local_cameras_command(const LocalKeyboard& k, const CliArgs& a)
{
    if (a[0] == "saved" || a[0] == "found")
        return show_list(k, a, a[0] == "saved" ? LOCAL_GET_SAVED_CAMERAS : LOCAL_GET_FOUND_CAMERAS);
    if (a[0] == "save-cameras")
        return cmd_save_cameras(k, a);
    if (a[0] == "search")
        return cmd_search(k, a);
    return CLI_UNKNOWN;
}
