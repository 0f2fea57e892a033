// The sub-commands of corvix-client local, by subject (network, cameras,
// system), on the helpers here: one request per connection to the keyboard's
// local control server, its failures said on standard error.
#pragma once

#include "config/camera_list.h"
#include "config/netcfg.h"
#include "mgmt/client/client_cli.h"
#include "mgmt/client/local_exchange.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using CliArgs = std::vector<std::string>;

struct LocalKeyboard {
    std::string root;   // the keyboard's root directory
    std::string socket; // its local control server
};

// One exchange; false (said on standard error) unless it was replied to
// with `payload_size` payload bytes, or sent when no reply was asked for.
bool local_ask(const LocalKeyboard& k, const std::vector<char>& request, LocalReply* reply, long payload_size = 0);
// Sends a request whose reply is a bare result and says how it went.
int send_for_result(const LocalKeyboard& k, const char* what, const std::vector<char>& request);
bool fetch_network(const LocalKeyboard& k, NetConfig* record);
bool fetch_list(const LocalKeyboard& k, int32_t type, CameraList* list);

// Reads and parses the text file of a sub-command, saying what is wrong.
template <typename Record>
bool read_records(const std::string& path, bool (*parse)(std::string_view, Record*, std::string*), Record* out)
{
    std::string text, error;
    if (!cli_read_file(path, &text)) {
        std::fprintf(stderr, "corvix-client: cannot read %s\n", path.c_str());
        return false;
    }
    if (!parse(text, out, &error)) {
        std::fprintf(stderr, "corvix-client: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// network, static, dhcp, mac, rtt
int local_network_command(const LocalKeyboard& k, const CliArgs& a);
// saved, found, save-cameras, search
int local_cameras_command(const LocalKeyboard& k, const CliArgs& a);
// users, reboot, reset, update
int local_system_command(const LocalKeyboard& k, const CliArgs& a);
