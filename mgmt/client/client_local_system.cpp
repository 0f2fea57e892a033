// corvix-client local: the web users (19), reboot (20), factory reset (21)
// and the update packages (26, 27).
#include "mgmt/client/client_local.h"
#include "mgmt/client/root_tmp.h"
#include "mgmt/client/user_table.h"

namespace {

int cmd_users(const LocalKeyboard& k, const CliArgs& a)
{
    UserTable table;
    if (a.size() != 2)
        return cli_usage_error();
    if (!read_records(a[1], user_table_parse, &table))
        return CLI_ERROR;
    return send_for_result(k, "web users", local_request(LOCAL_SET_USERS, true, record_bytes(table)));
}

int cmd_update(const LocalKeyboard& k, const CliArgs& a)
{
    const bool force = a.size() == 4 && a[3] == "--force";
    if ((a.size() != 3 && !force) || (a[1] != "system" && a[1] != "webui"))
        return cli_usage_error();
    const std::string& path = a[2];
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!local_package_name_ok(name)) {
        std::fprintf(stderr, "corvix-client: \"%s\" is no plain file name of at most 111 bytes\n", name.c_str());
        return CLI_ERROR;
    }
    std::string data;
    std::string error;
    if (!cli_load_package(path, force, &data))
        return CLI_ERROR;
    if (!place_in_root_tmp(k.root, name, data, &error)) {
        std::fprintf(stderr, "corvix-client: %s\n", error.c_str());
        return CLI_ERROR;
    }
    std::printf("installing %s (%zu bytes)...\n", name.c_str(), data.size());
    std::fflush(stdout);
    const int type = a[1] == "system" ? LOCAL_UPGRADE_SYSTEM : LOCAL_UPGRADE_WEBUI;
    return send_for_result(k, "update", local_request(type, true, "", LOCAL_MSG_CLASS, name));
}

} // namespace

int local_system_command(const LocalKeyboard& k, const CliArgs& a)
{
    if (a[0] == "users")
        return cmd_users(k, a);
    if (a[0] == "update")
        return cmd_update(k, a);
    if (a[0] == "reboot" && a.size() == 1)
        return send_for_result(k, "reboot", local_request(LOCAL_REBOOT, true));
    if (a[0] == "reset" && a.size() == 1)
        return send_for_result(k, "factory reset at the next start", local_request(LOCAL_DEFAULT, true));
    return CLI_UNKNOWN;
}
