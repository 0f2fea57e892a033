#include "sim/panel/settings_api.h"

#include "mgmt/client/camera_entries.h"
#include "mgmt/client/local_exchange.h"
#include "mgmt/client/network_settings.h"
#include "mgmt/client/package_report.h"
#include "mgmt/client/record_text.h"
#include "mgmt/client/root_tmp.h"
#include "mgmt/client/user_table.h"
#include "mgmt/update_package.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>

using nlohmann::json;

namespace {

// The largest package the page takes: far above what the flash holds.
constexpr size_t kMaxPackageBytes = 64u << 20;

struct Keyboards {
    int count = 1;
    std::function<std::string(int)> root_dir;
};

using Handler = std::function<void(const Keyboards&, int kb, const json& body, const httplib::Request&,
                                   httplib::Response&)>;

void answer(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& text)
{
    answer(res, status, {{"ok", false}, {"error", text}});
}

int keyboard_of(const Keyboards& k, const json& body, const httplib::Request& req)
{
    long kb = 1;
    if (body.is_object() && body.contains("kb")) {
        if (!body["kb"].is_number_integer())
            return 0;
        kb = body["kb"].get<long>();
    } else if (req.has_param("kb")) {
        char* end = nullptr;
        const std::string v = req.get_param_value("kb");
        kb = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0')
            return 0;
    }
    return kb >= 1 && kb <= k.count ? static_cast<int>(kb) : 0;
}

// A GET (no body) or a POST with a JSON object body, for a keyboard that exists.
httplib::Server::Handler handler(std::shared_ptr<const Keyboards> k, bool has_body, Handler act)
{
    return [k, has_body, act](const httplib::Request& req, httplib::Response& res) {
        json body = json::object();
        if (has_body) {
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
                return refuse(res, 415, "body must be application/json");
            body = json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.is_object())
                return refuse(res, 400, "body must be a JSON object");
        }
        const int kb = keyboard_of(*k, body, req);
        if (kb == 0)
            return refuse(res, 400, "no such keyboard");
        act(*k, kb, body, req, res);
    };
}

// One message to keyboard kb. On failure the page gets 502 with the reason.
bool ask(const Keyboards& k, int kb, const std::vector<char>& request, LocalReply* reply, long payload_size,
         httplib::Response& res)
{
    const LocalOutcome out = local_exchange(local_socket_path(k.root_dir(kb)), request, reply, payload_size);
    if (out == LocalOutcome::replied)
        return true;
    refuse(res, 502, local_outcome_text(out));
    return false;
}

bool ask_network(const Keyboards& k, int kb, NetConfig* record, httplib::Response& res)
{
    LocalReply reply;
    if (!ask(k, kb, local_request(LOCAL_GET_NETCFG, true), &reply, sizeof(NetConfig), res))
        return false;
    std::memcpy(record, reply.payload.data(), sizeof *record);
    return true;
}

bool ask_list(const Keyboards& k, int kb, int32_t type, CameraList* list, httplib::Response& res)
{
    LocalReply reply;
    if (!ask(k, kb, local_request(type, true), &reply, sizeof(CameraList), res))
        return false;
    std::memcpy(list, reply.payload.data(), sizeof *list);
    return true;
}

// Sends a request whose reply is a bare result and answers the page with it.
void ask_result(const Keyboards& k, int kb, const std::vector<char>& request, const char* failure,
                httplib::Response& res, json extra = json::object())
{
    LocalReply reply;
    if (!ask(k, kb, request, &reply, 0, res))
        return;
    const bool ok = reply.result() == LOCAL_RESULT_OK;
    extra["ok"] = ok;
    if (!ok)
        extra["error"] = failure;
    answer(res, ok ? 200 : 502, extra);
}

json network_json(const NetworkSettings& s)
{
    return {{"mode", s.dhcp ? "dhcp" : "static"}, {"ip", s.ip},           {"mask", s.mask},
            {"gateway", s.gateway},              {"dns", s.dns0},        {"dns2", s.dns1},
            {"mac", s.mac},                      {"web_port", s.web_port}, {"video_port", s.video_port},
            {"onvif_port", s.onvif_port},        {"rtsp_port", s.rtsp_port}};
}

json cameras_json(const CameraList& list)
{
    json out = json::array();
    for (int i = 0; i < camera_entries_count(list); ++i) {
        const CameraEntry& e = list.entries[i];
        out.push_back({{"address", field_text(e.address)},
                       {"port", e.port},
                       {"user", field_text(e.user)},
                       {"has_password", e.password[0] != '\0'},
                       {"number", e.number}});
    }
    return out;
}

void get_network(const Keyboards& k, int kb, const json&, const httplib::Request&, httplib::Response& res)
{
    NetConfig r;
    if (ask_network(k, kb, &r, res))
        answer(res, 200, {{"ok", true}, {"network", network_json(network_settings_of(r))}});
}

// The fields the body gives, over the current ones. False on a field of the wrong kind.
bool overlay(const json& body, NetworkSettings* s, std::string* error)
{
    const std::pair<const char*, std::string*> texts[] = {
        {"ip", &s->ip}, {"mask", &s->mask}, {"gateway", &s->gateway}, {"dns", &s->dns0}, {"mac", &s->mac}};
    const std::pair<const char*, int*> ports[] = {{"web_port", &s->web_port},
                                                  {"video_port", &s->video_port},
                                                  {"onvif_port", &s->onvif_port},
                                                  {"rtsp_port", &s->rtsp_port}};
    for (const auto& [name, field] : texts) {
        if (!body.contains(name))
            continue;
        if (!body[name].is_string())
            return (*error = std::string(name) + " must be text", false);
        *field = body[name].get<std::string>();
    }
    for (const auto& [name, field] : ports) {
        if (!body.contains(name))
            continue;
        if (!body[name].is_number_integer())
            return (*error = std::string(name) + " must be a whole number", false);
        const long v = body[name].get<long>();
        *field = v < 0 || v > 65535 ? -1 : static_cast<int>(v);
    }
    return true;
}

void post_network(const Keyboards& k, int kb, const json& body, const httplib::Request&, httplib::Response& res)
{
    const std::string mode = body.value("mode", "");
    if (mode != "static" && mode != "dhcp")
        return refuse(res, 400, "mode must be static or dhcp");
    NetConfig current;
    if (!ask_network(k, kb, &current, res))
        return;
    NetworkSettings s = network_settings_of(current);
    s.dhcp = mode == "dhcp";
    std::string error;
    if (!overlay(body, &s, &error) || !network_settings_check(s, &error))
        return refuse(res, 400, error);
    std::vector<char> request;
    if (s.dhcp) {
        const LocalDhcpRecord r = dhcp_record(s);
        request = local_request(LOCAL_SET_DHCP, true, record_bytes(r));
    } else {
        const LocalStaticAddr r = static_address_record(s);
        request = local_request(LOCAL_SET_STATIC_IP, true, record_bytes(r));
    }
    LocalReply reply;
    if (!ask(k, kb, request, &reply, 0, res) || !ask_network(k, kb, &current, res))
        return;
    const bool ok = reply.result() == LOCAL_RESULT_OK;
    json out = {{"ok", ok}, {"network", network_json(network_settings_of(current))}};
    if (!ok)
        out["error"] = "the keyboard did not take the settings";
    answer(res, ok ? 200 : 502, out);
}

void post_users(const Keyboards& k, int kb, const json& body, const httplib::Request&, httplib::Response& res)
{
    if (!body.contains("users") || !body["users"].is_array() || body["users"].size() > kUserTableEntries)
        return refuse(res, 400, "users must be a list of at most ten accounts");
    UserTable table = user_table_empty();
    size_t slot = 0;
    for (const json& u : body["users"]) {
        if (!u.is_object())
            return refuse(res, 400, "each user must be an object");
        const std::string name = u.value("name", "");
        if (name.empty())
            continue; // an empty row is an empty slot
        std::string error;
        const json level = u.value("level", json(0));
        if (!level.is_number_integer())
            return refuse(res, 400, "the level of " + name + " must be a whole number");
        for (size_t i = 0; i < slot; ++i)
            if (field_text(table[i].name) == name)
                return refuse(res, 400, "user " + name + " is listed twice");
        if (!user_entry_set(&table[slot], name, u.value("password", ""), level.get<long>(), &error))
            return refuse(res, 400, error);
        ++slot;
    }
    ask_result(k, kb, local_request(LOCAL_SET_USERS, true, record_bytes(table)),
               "the keyboard could not write its user file", res);
}

void get_cameras(const Keyboards& k, int kb, const json&, const httplib::Request& req, httplib::Response& res)
{
    const std::string which = req.has_param("list") ? req.get_param_value("list") : "saved";
    if (which != "saved" && which != "found")
        return refuse(res, 400, "list must be saved or found");
    CameraList list;
    if (ask_list(k, kb, which == "saved" ? LOCAL_GET_SAVED_CAMERAS : LOCAL_GET_FOUND_CAMERAS, &list, res))
        answer(res, 200, {{"ok", true}, {"list", which}, {"cameras", cameras_json(list)}});
}

// The saved password of a camera the page shows without one.
std::string saved_password(const CameraList& saved, const std::string& address, long port, const std::string& user)
{
    for (int i = 0; i < camera_entries_count(saved); ++i) {
        const CameraEntry& e = saved.entries[i];
        if (field_text(e.address) == address && e.port == port && field_text(e.user) == user)
            return field_text(e.password);
    }
    return std::string();
}

bool camera_from_json(const json& c, const CameraList& saved, CameraEntry* entry, std::string* error)
{
    if (!c.is_object() || !c.contains("address") || !c["address"].is_string() || !c.contains("port") ||
        !c["port"].is_number_integer())
        return (*error = "each camera needs an address and a port", false);
    const std::string address = c["address"].get<std::string>(), user = c.value("user", "");
    const long port = c["port"].get<long>();
    const json number = c.value("number", json(0));
    if (!number.is_number_integer())
        return (*error = "the camera number of " + address + " must be a whole number", false);
    const std::string password = c.contains("password") && c["password"].is_string()
                                     ? c["password"].get<std::string>()
                                     : saved_password(saved, address, port, user);
    return camera_entry_set(entry, address, port, user, password, number.get<long>(), error);
}

void post_cameras(const Keyboards& k, int kb, const json& body, const httplib::Request&, httplib::Response& res)
{
    if (!body.contains("cameras") || !body["cameras"].is_array() || body["cameras"].size() > CAMERA_LIST_MAX)
        return refuse(res, 400, "cameras must be a list of at most 110 cameras");
    CameraList saved, list{};
    if (!ask_list(k, kb, LOCAL_GET_SAVED_CAMERAS, &saved, res))
        return;
    for (const json& c : body["cameras"]) {
        std::string error;
        if (!camera_from_json(c, saved, &list.entries[list.count], &error))
            return refuse(res, 400, error);
        ++list.count;
    }
    LocalReply reply;
    if (!ask(k, kb, local_request(LOCAL_SET_SAVED_CAMERAS, true, record_bytes(list)), &reply, 0, res) ||
        !ask_list(k, kb, LOCAL_GET_SAVED_CAMERAS, &saved, res))
        return;
    const bool ok = reply.result() == LOCAL_RESULT_OK;
    json out = {{"ok", ok}, {"list", "saved"}, {"cameras", cameras_json(saved)}};
    if (!ok)
        out["error"] = "the keyboard did not take the list";
    answer(res, ok ? 200 : 502, out);
}

void post_search(const Keyboards& k, int kb, const json&, const httplib::Request&, httplib::Response& res)
{
    LocalReply reply;
    CameraList found;
    if (ask(k, kb, local_request(LOCAL_SEARCH_CAMERAS, true), &reply, 0, res) &&
        ask_list(k, kb, LOCAL_GET_FOUND_CAMERAS, &found, res))
        answer(res, 200, {{"ok", reply.result() == LOCAL_RESULT_OK}, {"list", "found"}, {"cameras", cameras_json(found)}});
}

void post_reboot(const Keyboards& k, int kb, const json&, const httplib::Request&, httplib::Response& res)
{
    ask_result(k, kb, local_request(LOCAL_REBOOT, true), "the keyboard refused to reboot", res);
}

void post_reset(const Keyboards& k, int kb, const json&, const httplib::Request&, httplib::Response& res)
{
    ask_result(k, kb, local_request(LOCAL_DEFAULT, true), "the keyboard could not write its reset flag", res);
}

void post_update(const Keyboards& k, int kb, const json&, const httplib::Request& req, httplib::Response& res)
{
    if (req.get_header_value("Content-Type") != "application/octet-stream")
        return refuse(res, 415, "the package must be sent as application/octet-stream");
    const std::string kind = req.get_param_value("kind"), name = req.get_param_value("name");
    if (kind != "system" && kind != "webui")
        return refuse(res, 400, "kind must be system or webui");
    if (!local_package_name_ok(name))
        return refuse(res, 400, "the package name must be a plain file name of at most 111 bytes");
    if (req.body.size() > kMaxPackageBytes)
        return refuse(res, 413, "the package is larger than 64 MiB");
    const PackageReport report = package_report(std::vector<char>(req.body.begin(), req.body.end()), false);
    if (!report.sound)
        return refuse(res, 400, "not a package the keyboard installs whole: " + report.text);
    std::string error;
    if (!place_in_root_tmp(k.root_dir(kb), name, req.body, &error))
        return refuse(res, 500, error);
    const int type = kind == "system" ? LOCAL_UPGRADE_SYSTEM : LOCAL_UPGRADE_WEBUI;
    ask_result(k, kb, local_request(type, true, "", LOCAL_MSG_CLASS, name), "the keyboard could not install the package",
               res,
               {{"name", name}, {"bytes", req.body.size()}});
}

} // namespace

void settings_route(httplib::Server& server, int keyboards, std::function<std::string(int)> root_dir)
{
    auto k = std::make_shared<Keyboards>();
    k->count = keyboards;
    k->root_dir = std::move(root_dir);
    server.Get("/api/settings/network", handler(k, false, get_network));
    server.Post("/api/settings/network", handler(k, true, post_network));
    server.Post("/api/settings/users", handler(k, true, post_users));
    server.Get("/api/settings/cameras", handler(k, false, get_cameras));
    server.Post("/api/settings/cameras", handler(k, true, post_cameras));
    server.Post("/api/settings/search", handler(k, true, post_search));
    server.Post("/api/settings/reboot", handler(k, true, post_reboot));
    server.Post("/api/settings/reset", handler(k, true, post_reset));
    server.Post("/api/settings/update", handler(k, false, post_update));
}
