// corvix-client local: one sub-command per message type of the local
// control server, with the replies decoded.
#include "mgmt/client/camera_entries.h"
#include "mgmt/client/client_cli.h"
#include "mgmt/client/local_exchange.h"
#include "mgmt/client/network_settings.h"
#include "mgmt/client/root_tmp.h"
#include "mgmt/client/user_table.h"
#include "mgmt/update_package.h"
#include "platform/corvix/client.h"
#include "platform/corvix/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace {

using Args = std::vector<std::string>;

struct Local {
    std::string root;   // the keyboard's root directory
    std::string socket; // its local server
};

bool exchange(const Local& k, const std::vector<char>& request, LocalReply* reply, long payload_size = 0)
{
    const LocalOutcome out = local_exchange(k.socket, request, reply, payload_size);
    if (out == LocalOutcome::replied || out == LocalOutcome::sent)
        return true;
    std::fprintf(stderr, "corvix-client: %s (%s)\n", local_outcome_text(out), k.socket.c_str());
    return false;
}

// Sends a request whose reply is a bare result and says how it went.
int send_for_result(const Local& k, const char* what, const std::vector<char>& request)
{
    LocalReply reply;
    if (!exchange(k, request, &reply))
        return CLI_ERROR;
    const bool ok = reply.result() == LOCAL_RESULT_OK;
    std::printf("%s: %s\n", what, ok ? "done" : "failed (the keyboard replied 0)");
    return ok ? CLI_DONE : CLI_REFUSED;
}

bool fetch_network(const Local& k, NetConfig* record)
{
    LocalReply reply;
    if (!exchange(k, local_request(LOCAL_GET_NETCFG, true), &reply, sizeof(NetConfig)))
        return false;
    std::memcpy(record, reply.payload.data(), sizeof *record);
    return true;
}

bool fetch_list(const Local& k, int32_t type, CameraList* list)
{
    LocalReply reply;
    if (!exchange(k, local_request(type, true), &reply, sizeof(CameraList)))
        return false;
    std::memcpy(list, reply.payload.data(), sizeof *list);
    return true;
}

void print_network(const NetworkSettings& s)
{
    for (const auto& [label, value] : network_settings_rows(s))
        std::printf("%-12s %s\n", label.c_str(), value.c_str());
}

// The entries file of --out holds passwords: only its owner reads it.
bool write_private(const std::string& path, const std::string& text)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0)
        return false;
    return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int cmd_network(const Local& k, const Args& a)
{
    if (a.size() != 1)
        return cli_usage(), CLI_ERROR;
    NetConfig r;
    if (!fetch_network(k, &r))
        return CLI_ERROR;
    print_network(network_settings_of(r));
    return CLI_DONE;
}

// The options of static and dhcp, over the keyboard's current values.
bool apply_options(const Args& a, size_t from, NetworkSettings* s)
{
    const std::map<std::string, std::string*> texts = {{"--dns", &s->dns0}, {"--mac", &s->mac}};
    const std::map<std::string, int*> ports = {{"--web-port", &s->web_port},
                                               {"--video-port", &s->video_port},
                                               {"--onvif-port", &s->onvif_port},
                                               {"--rtsp-port", &s->rtsp_port}};
    for (size_t i = from; i < a.size(); i += 2) {
        if (i + 1 >= a.size())
            return false;
        if (const auto t = texts.find(a[i]); t != texts.end()) {
            *t->second = a[i + 1];
        } else if (const auto p = ports.find(a[i]); p != ports.end()) {
            char* end = nullptr;
            const long v = std::strtol(a[i + 1].c_str(), &end, 10);
            *p->second = (*end == '\0' && v > 0 && v <= 65535) ? static_cast<int>(v) : -1;
        } else {
            return false;
        }
    }
    return true;
}

int set_network(const Local& k, const Args& a, bool dhcp)
{
    NetConfig current;
    if (!fetch_network(k, &current))
        return CLI_ERROR;
    NetworkSettings s = network_settings_of(current);
    s.dhcp = dhcp;
    size_t from = 1;
    if (!dhcp) {
        if (a.size() < 3)
            return cli_usage(), CLI_ERROR;
        s.ip = a[1];
        s.mask = a[2];
        for (from = 3; from < a.size() && from < 5 && a[from].rfind("--", 0) != 0; ++from)
            (from == 3 ? s.gateway : s.dns0) = a[from];
    }
    if (!apply_options(a, from, &s))
        return cli_usage(), CLI_ERROR;
    std::string error;
    if (!network_settings_check(s, &error)) {
        std::fprintf(stderr, "corvix-client: %s\n", error.c_str());
        return CLI_ERROR;
    }
    std::vector<char> request;
    if (dhcp) {
        const LocalDhcpRecord r = dhcp_record(s);
        request = local_request(LOCAL_SET_DHCP, true, record_bytes(r));
    } else {
        const LocalStaticAddr r = static_address_record(s);
        request = local_request(LOCAL_SET_STATIC_IP, true, record_bytes(r));
    }
    const int rc = send_for_result(k, dhcp ? "DHCP" : "static address", request);
    if (rc == CLI_DONE && fetch_network(k, &current)) {
        print_network(network_settings_of(current));
        std::printf("The interface takes these settings at the keyboard's next start (corvix-client local reboot).\n");
    }
    return rc;
}

int cmd_mac(const Local& k, const Args& a)
{
    if (a.size() != 2)
        return cli_usage(), CLI_ERROR;
    if (!mac_text_ok(a[1])) {
        std::fprintf(stderr, "corvix-client: \"%s\" is not one interface's MAC address (xx:xx:xx:xx:xx:xx)\n",
                     a[1].c_str());
        return CLI_ERROR;
    }
    char mac[LOCAL_MAC_TEXT_LEN] = {};
    std::memcpy(mac, a[1].data(), a[1].size());
    return send_for_result(k, "MAC for the next start", local_request(LOCAL_SET_MAC, true, std::string(mac, sizeof mac)));
}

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

int cmd_users(const Local& k, const Args& a)
{
    UserTable table;
    if (a.size() != 2)
        return cli_usage(), CLI_ERROR;
    if (!read_records(a[1], user_table_parse, &table))
        return CLI_ERROR;
    return send_for_result(k, "web users", local_request(LOCAL_SET_USERS, true, record_bytes(table)));
}

int show_list(const Local& k, const Args& a, int32_t type)
{
    const bool out = a.size() == 3 && a[1] == "--out";
    if (a.size() != 1 && !out)
        return cli_usage(), CLI_ERROR;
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

int cmd_save_cameras(const Local& k, const Args& a)
{
    CameraList list;
    if (a.size() != 2)
        return cli_usage(), CLI_ERROR;
    if (!read_records(a[1], camera_list_parse, &list))
        return CLI_ERROR;
    const int rc = send_for_result(k, "saved cameras", local_request(LOCAL_SET_SAVED_CAMERAS, true, record_bytes(list)));
    if (rc == CLI_DONE && fetch_list(k, LOCAL_GET_SAVED_CAMERAS, &list))
        std::fputs(camera_list_table(list).c_str(), stdout);
    return rc;
}

int cmd_search(const Local& k, const Args& a)
{
    if (a.size() != 1)
        return cli_usage(), CLI_ERROR;
    std::printf("searching (the keyboard answers once its discovery has ended)...\n");
    std::fflush(stdout);
    const int rc = send_for_result(k, "discovery", local_request(LOCAL_SEARCH_CAMERAS, true));
    CameraList list;
    if (rc == CLI_DONE && fetch_list(k, LOCAL_GET_FOUND_CAMERAS, &list))
        std::fputs(camera_list_table(list).c_str(), stdout);
    return rc;
}

int cmd_update(const Local& k, const Args& a)
{
    const bool force = a.size() == 4 && a[3] == "--force";
    if ((a.size() != 3 && !force) || (a[1] != "system" && a[1] != "webui"))
        return cli_usage(), CLI_ERROR;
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

int cmd_hello(const Local& k, const Args& a)
{
    if (a.size() != 2 && a.size() != 4)
        return cli_usage(), CLI_ERROR;
    LocalClientInfo info{};
    if (a[1].size() > 31) {
        std::fprintf(stderr, "corvix-client: a client name has at most 31 characters\n");
        return CLI_ERROR;
    }
    std::memcpy(info.name, a[1].data(), a[1].size());
    if (a.size() == 4) {
        info.value1 = static_cast<int32_t>(std::strtol(a[2].c_str(), nullptr, 10));
        info.value2 = static_cast<int32_t>(std::strtol(a[3].c_str(), nullptr, 10));
    }
    info.msg_class = LOCAL_MSG_CLASS;
    info.total_len = sizeof info;
    info.msg_type = LOCAL_CLIENT_INFO;
    const char* bytes = reinterpret_cast<const char*>(&info);
    const std::vector<char> request(bytes, bytes + sizeof info);
    LocalReply none;
    if (!exchange(k, request, &none))
        return CLI_ERROR;
    std::printf("client name sent (type 100 has no reply)\n");
    return CLI_DONE;
}

struct Spread {
    double median, p95, max;
};

Spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[(v.size() * 95) / 100], v.back()};
}

// Round trips of the network record (type 47), each on a connection of its
// own as the web pages make them, beside the connection alone (connect and
// close) measured in the same run: the difference is the keyboard's share.
int cmd_rtt(const Local& k, const Args& a)
{
    char* end = nullptr;
    const long count = a.size() == 2 ? std::strtol(a[1].c_str(), &end, 10) : 1000;
    if (a.size() > 2 || (end != nullptr && *end != '\0') || count < 1 || count > 1000000)
        return cli_usage(), CLI_ERROR;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const std::vector<char> request = local_request(LOCAL_GET_NETCFG, true);
    std::vector<double> rtt, connect;
    for (long i = 0; i < count; ++i) {
        LocalReply reply;
        auto t0 = Clock::now();
        const LocalOutcome out = local_exchange(k.socket, request, &reply, sizeof(NetConfig));
        rtt.push_back(ms(Clock::now() - t0));
        if (out != LocalOutcome::replied) {
            std::fprintf(stderr, "corvix-client: request %ld: %s\n", i + 1, local_outcome_text(out));
            return CLI_ERROR;
        }
        t0 = Clock::now();
        UniqueFd fd(cx_client_local_connect_at(k.socket));
        fd.reset();
        connect.push_back(ms(Clock::now() - t0));
    }
    const Spread r = spread_of(rtt), c = spread_of(connect);
    std::printf("type 47 round trip, %ld requests, a connection each: median %.3f ms, 95th percentile %.3f ms, max %.3f ms\n",
                count, r.median, r.p95, r.max);
    std::printf("connection alone (connect and close), same run:        median %.3f ms, 95th percentile %.3f ms, max %.3f ms\n",
                c.median, c.p95, c.max);
    return CLI_DONE;
}

// Any type, with a payload from a file; the reply's header is printed.
int cmd_raw(const Local& k, const Args& a)
{
    char* end = nullptr;
    const long type = std::strtol(a[0].c_str(), &end, 10);
    if (*end != '\0' || a.size() > 2)
        return cli_usage(), CLI_ERROR;
    std::string payload;
    if (a.size() == 2 && !cli_read_file(a[1], &payload)) {
        std::fprintf(stderr, "corvix-client: cannot read %s\n", a[1].c_str());
        return CLI_ERROR;
    }
    LocalReply r;
    const LocalOutcome out = local_exchange(
        k.socket, local_request(static_cast<int32_t>(type), true, payload), &r);
    if (out == LocalOutcome::no_reply) {
        std::printf("no reply\n");
        return CLI_ERROR;
    }
    if (out != LocalOutcome::replied && out != LocalOutcome::bad_reply) {
        std::fprintf(stderr, "corvix-client: %s\n", local_outcome_text(out));
        return CLI_ERROR;
    }
    std::printf("reply type %d result %d length %d\n", r.header.msg_type, r.header.param1, r.header.total_len);
    return CLI_DONE;
}

} // namespace

int local_command(const Args& all)
{
    Local k;
    Args a = all;
    if (a.size() >= 2 && a[0] == "--root") {
        k.root = a[1];
        a.erase(a.begin(), a.begin() + 2);
    } else {
        const char* env = std::getenv("NK_ROOT");
        k.root = env != nullptr && env[0] != '\0' ? env : "/";
    }
    k.socket = local_socket_path(k.root);
    if (a.empty())
        return cli_usage(), CLI_ERROR;
    using Command = std::function<int(const Local&, const Args&)>;
    const std::map<std::string, Command> commands = {
        {"network", cmd_network},
        {"static", [](const Local& l, const Args& x) { return set_network(l, x, false); }},
        {"dhcp", [](const Local& l, const Args& x) { return set_network(l, x, true); }},
        {"mac", cmd_mac},
        {"users", cmd_users},
        {"saved", [](const Local& l, const Args& x) { return show_list(l, x, LOCAL_GET_SAVED_CAMERAS); }},
        {"found", [](const Local& l, const Args& x) { return show_list(l, x, LOCAL_GET_FOUND_CAMERAS); }},
        {"save-cameras", cmd_save_cameras},
        {"search", cmd_search},
        {"reboot",
         [](const Local& l, const Args& x) {
             return x.size() == 1 ? send_for_result(l, "reboot", local_request(LOCAL_REBOOT, true)) : (cli_usage(), CLI_ERROR);
         }},
        {"reset",
         [](const Local& l, const Args& x) {
             return x.size() == 1 ? send_for_result(l, "factory reset at the next start", local_request(LOCAL_DEFAULT, true))
                                  : (cli_usage(), CLI_ERROR);
         }},
        {"update", cmd_update},
        {"hello", cmd_hello},
        {"rtt", cmd_rtt},
    };
    if (const auto c = commands.find(a[0]); c != commands.end())
        return c->second(k, a);
    if (a[0].find_first_not_of("0123456789") == std::string::npos)
        return cmd_raw(k, a);
    cli_usage();
    return CLI_ERROR;
}
