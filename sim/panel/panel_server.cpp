#include "sim/panel/panel_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/panel/line_client.h"
#include "sim/panel/panel_events.h"
#include "sim/panel/panel_watch.h"
#include "sim/panel/settings_api.h"

using nlohmann::json;

#ifndef NK_PANEL_ASSET_DIR
#define NK_PANEL_ASSET_DIR "assets"
#endif

namespace {

// The panel keys as the control socket names them.
constexpr std::array<std::string_view, 35> kKeyNames = {
    "search", "inquire", "add", "prev", "next", "esc", "tour-setup", "set-pattern", "speed",
    "set", "call-tour", "call-pattern", "setup", "ip", "call", "0", "1", "2", "3", "4", "5",
    "6", "7", "8", "9", "dot", "enter", "tele", "wide", "f1", "f2", "open", "close", "near",
    "far"};

// Raw converter values the stick accepts: the pan converter gives a 10-bit
// value, the tilt converter one byte.
constexpr int kPanMax = 1023;
constexpr int kTiltMax = 255;
// A raw request shown on the page is cut here (a huge answer mode's
// request is not, but a request is small).
constexpr size_t kRawMax = 256 * 1024;

// Where a keyboard's key scanner was when the page last let a key go.
struct KeyPace {
    std::atomic<bool> release_pending{false};
    std::atomic<uint64_t> release_reads{0};
};

struct Panel {
    PanelOptions options;
    std::vector<std::unique_ptr<KeyPace>> paces; // one per keyboard
    std::string error;
    httplib::Server server;
    EventHub hub;
    std::atomic<bool> stop {false};
    std::vector<std::unique_ptr<KeyboardWatch>> keyboards;
    CameraWatch cameras;
    std::vector<std::thread> threads;
    int port = 0;
};

std::unique_ptr<Panel> g_panel;
std::string g_error;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void reply_json(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& text)
{
    reply_json(res, status, {{"ok", false}, {"error", text}});
}

bool is_key_name(const std::string& name)
{
    for (std::string_view k : kKeyNames)
        if (k == name)
            return true;
    return false;
}

// Keyboard number from a query parameter or a body member; 0 if invalid.
int keyboard_of(const Panel& panel, const json* body, const httplib::Request& req)
{
    long kb = 1;
    if (body && body->contains("kb")) {
        if (!(*body)["kb"].is_number_integer())
            return 0;
        kb = (*body)["kb"].get<long>();
    } else if (req.has_param("kb")) {
        char* end = nullptr;
        const std::string v = req.get_param_value("kb");
        kb = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end)
            return 0;
    }
    return (kb >= 1 && kb <= panel.options.keyboards) ? static_cast<int>(kb) : 0;
}

// The host the request names must be this machine: a page elsewhere that
// resolves its own name to 127.0.0.1 gets nothing.
bool local_host(const Panel& panel, const httplib::Request& req)
{
    std::string host = req.get_header_value("Host");
    if (host.empty())
        return true;  // plain HTTP/1.0 client on the loopback
    const std::string port = ":" + std::to_string(panel.port);
    if (host.size() > port.size() && host.compare(host.size() - port.size(), port.size(), port) == 0)
        host.resize(host.size() - port.size());
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" ||
           host == panel.options.bind_address;
}

// Sends one control request to keyboard `kb` and answers the page with
// the keyboard's reply.
void forward(Panel& panel, int kb, const std::string& line, httplib::Response& res)
{
    LineClient client(panel.options.hooks.state_dir(kb) + "/control.sock");
    std::string reply;
    const bool ok = line_request(client, line, reply, 2000);
    keyboard_watch_input(*panel.keyboards[kb - 1]);
    json j = json::parse(reply, nullptr, false);
    if (j.is_discarded())
        j = {{"ok", false}, {"error", "unreadable reply"}};
    reply_json(res, ok && j.value("ok", false) ? 200 : 502, j);
}

// Handler of a POST: checks the body and the keyboard, then calls `act`.
template <typename Act>
httplib::Server::Handler post_handler(Act act)
{
    return [act](const httplib::Request& req, httplib::Response& res) {
        Panel& panel = *g_panel;
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return reply_error(res, 415, "body must be application/json");
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return reply_error(res, 400, "body must be a JSON object");
        const int kb = keyboard_of(panel, &body, req);
        if (!kb)
            return reply_error(res, 400, "no such keyboard");
        act(panel, kb, body, res);
    };
}

std::string string_member(const json& body, const char* name)
{
    return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : std::string();
}

// One control request to keyboard `kb`; the parsed reply, or a discarded
// value when there was none.
json keyboard_ask(Panel& panel, int kb, const std::string& line)
{
    LineClient client(panel.options.hooks.state_dir(kb) + "/control.sock");
    std::string reply;
    if (!line_request(client, line, reply, 1000))
        return json(json::value_t::discarded);
    return json::parse(reply, nullptr, false);
}

// Polls "key seen NAME" until `done` holds for the reply, for at most
// kKeyWaitMs; gives up at once when the keyboard does not answer.
template <typename Done>
void wait_for_scanner(Panel& panel, int kb, const std::string& name, Done done)
{
    constexpr int kKeyWaitMs = 3000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeyWaitMs);
    while (std::chrono::steady_clock::now() < until) {
        const json sight = keyboard_ask(panel, kb, "key seen " + name);
        // A keyboard that does not answer, or does not tell, is not waited for.
        if (sight.is_discarded() || !sight.value("ok", false) || !sight.contains("row_reads") || done(sight))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The page's presses keep pace with the key scanner, which reads no key
// while a handler works (a connection, a save): a key goes up only once
// the scanner has read it, and a key goes down only once the scanner has
// read the rows after the last release. So a click made while the keyboard
// is busy is not lost, and two clicks of one key do not merge. The page
// sends its key changes one after another, so waiting here holds the next.
void on_key(Panel& panel, int kb, const json& body, httplib::Response& res)
{
    const std::string name = string_member(body, "name");
    const std::string action = string_member(body, "action");
    if (!is_key_name(name))
        return reply_error(res, 400, "unknown key");
    if (action != "down" && action != "up")
        return reply_error(res, 400, "action must be down or up");
    KeyPace& pace = *panel.paces[kb - 1];
    if (action == "down" && pace.release_pending.exchange(false)) {
        const uint64_t reads = pace.release_reads;
        wait_for_scanner(panel, kb, name,
                         [reads](const json& s) { return s.value("row_reads", uint64_t{0}) != reads; });
    }
    if (action == "up")
        wait_for_scanner(panel, kb, name, [](const json& s) { return s.value("seen", false); });
    const std::string line = "key " + action + " " + name;
    forward(panel, kb, line, res);
    if (action == "up" && res.status == 200) {
        const json up = json::parse(res.body, nullptr, false);
        if (!up.is_discarded() && up.contains("row_reads")) {
            pace.release_reads = up.value("row_reads", uint64_t{0});
            pace.release_pending = true;
        }
    }
}

void on_release(Panel& panel, int kb, const json&, httplib::Response& res)
{
    forward(panel, kb, "key release-all", res);
}

void on_stick(Panel& panel, int kb, const json& body, httplib::Response& res)
{
    if (body.value("centre", false))
        return forward(panel, kb, "stick centre", res);
    if (!body.contains("pan") || !body.contains("tilt") || !body["pan"].is_number_integer() ||
        !body["tilt"].is_number_integer())
        return reply_error(res, 400, "pan and tilt must be integers");
    const long pan = body["pan"].get<long>();
    const long tilt = body["tilt"].get<long>();
    if (pan < 0 || pan > kPanMax || tilt < 0 || tilt > kTiltMax)
        return reply_error(res, 400, "pan or tilt out of range");
    forward(panel, kb, "stick " + std::to_string(pan) + " " + std::to_string(tilt), res);
}

void on_rocker(Panel& panel, int kb, const json& body, httplib::Response& res)
{
    const std::string position = string_member(body, "position");
    if (position != "tele" && position != "wide" && position != "off")
        return reply_error(res, 400, "position must be tele, wide or off");
    forward(panel, kb, "rocker " + position, res);
}

void on_button(Panel& panel, int kb, const json& body, httplib::Response& res)
{
    const std::string action = string_member(body, "action");
    if (action != "down" && action != "up")
        return reply_error(res, 400, "action must be down or up");
    forward(panel, kb, "button " + action, res);
}

void on_cable(Panel& panel, int kb, const json& body, httplib::Response& res)
{
    if (!body.contains("plugged") || !body["plugged"].is_boolean())
        return reply_error(res, 400, "plugged must be true or false");
    if (!panel.options.hooks.set_cable)
        return reply_error(res, 501, "no cable on this bench");
    const bool plugged = body["plugged"].get<bool>();
    const bool ok = panel.options.hooks.set_cable(kb, plugged);
    panel.keyboards[kb - 1]->status_due.store(true);
    reply_json(res, ok ? 200 : 502, {{"ok", ok}, {"plugged", plugged}});
}

json hello(const Panel& panel, int kb)
{
    return {{"kb", kb}, {"keyboards", panel.options.keyboards}, {"cable", bool(panel.options.hooks.set_cable)}};
}

void on_state(const httplib::Request& req, httplib::Response& res)
{
    Panel& panel = *g_panel;
    const int kb = keyboard_of(panel, nullptr, req);
    if (!kb)
        return reply_error(res, 400, "no such keyboard");
    uint64_t cursor = 0;
    json out = hello(panel, kb);
    out["ok"] = true;
    out["cameras"] = json::array();
    for (const PanelEvent& e : hub_snapshot(panel.hub, kb, cursor)) {
        json data = json::parse(e.data, nullptr, false);
        if (e.type == "camera")
            out["cameras"].push_back(data);
        else if (e.type == "log")
            out["log"] = data.value("text", "");
        else
            out[e.type] = data;
    }
    reply_json(res, 200, out);
}

// One raw request a camera kept ("000012-Probe.txt" in its raw folder), as
// text: the name is checked so that nothing else can be read.
void on_raw(const httplib::Request& req, httplib::Response& res)
{
    Panel& panel = *g_panel;
    const std::string name = req.get_param_value("camera"), file = req.get_param_value("file");
    const bool file_ok = file.size() > 11 && file.size() < 80 && file.compare(file.size() - 4, 4, ".txt") == 0 &&
                         file[6] == '-' &&
                         std::all_of(file.begin(), file.begin() + 6, [](char c) { return c >= '0' && c <= '9'; }) &&
                         std::all_of(file.begin() + 7, file.end() - 4, [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                         });
    if (!file_ok)
        return reply_error(res, 400, "not a raw request file name");
    std::string dir;
    {
        std::lock_guard<std::mutex> guard(panel.cameras.lock);
        for (const PanelCamera& c : panel.cameras.cameras)
            if (c.name == name)
                dir = c.raw_dir;
    }
    if (dir.empty())
        return reply_error(res, 404, "no such camera, or it keeps no raw requests");
    std::ifstream in(dir + "/" + file, std::ios::binary);
    if (!in)
        return reply_error(res, 404, "no such request");
    std::string text(kRawMax, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, "text/plain; charset=utf-8");
}

std::string snapshot_text(Panel& panel, int kb, uint64_t& cursor)
{
    std::string out = sse_format({0, kb, "hello", dump(hello(panel, kb))});
    for (const PanelEvent& e : hub_snapshot(panel.hub, kb, cursor))
        out += sse_format(e);
    return out;
}

void on_events(const httplib::Request& req, httplib::Response& res)
{
    Panel& panel = *g_panel;
    const int kb = keyboard_of(panel, nullptr, req);
    if (!kb)
        return reply_error(res, 400, "no such keyboard");
    res.set_header("Cache-Control", "no-store");
    auto cursor = std::make_shared<uint64_t>(0);
    auto started = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream", [kb, cursor, started](size_t, httplib::DataSink& sink) {
            Panel& p = *g_panel;
            if (p.stop.load())
                return false;
            std::string out;
            if (!*started) {
                out = "retry: 500\n\n" + snapshot_text(p, kb, *cursor);
                *started = true;
            } else {
                bool resync = false;
                const std::vector<PanelEvent> events = hub_wait(p.hub, kb, *cursor, 10000, resync);
                if (p.stop.load())
                    return false;
                if (resync)
                    out = snapshot_text(p, kb, *cursor);
                for (const PanelEvent& e : events)
                    out += sse_format(e);
                if (out.empty())
                    out = ": idle\n\n";  // finds closed connections
            }
            return sink.write(out.data(), out.size());
        });
}

std::string asset_dir(const PanelOptions& options)
{
    if (!options.asset_dir.empty())
        return options.asset_dir;
    if (const char* env = std::getenv("NK_PANEL_ASSETS"); env && *env)
        return env;
    return NK_PANEL_ASSET_DIR;
}

void route(Panel& panel)
{
    httplib::Server& s = panel.server;
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    s.set_keep_alive_max_count(10000);
    s.set_tcp_nodelay(true);
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!local_host(*g_panel, req)) {
            reply_error(res, 403, "the panel answers only requests for the local host");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/events", on_events);
    s.Get("/api/state", on_state);
    s.Get("/api/raw", on_raw);
    s.Post("/api/key", post_handler(on_key));
    s.Post("/api/release", post_handler(on_release));
    s.Post("/api/stick", post_handler(on_stick));
    s.Post("/api/rocker", post_handler(on_rocker));
    s.Post("/api/button", post_handler(on_button));
    s.Post("/api/cable", post_handler(on_cable));
    const PanelKeyboardHooks& hooks = panel.options.hooks;
    settings_route(s, panel.options.keyboards,
                   hooks.root_dir ? hooks.root_dir : [state_dir = hooks.state_dir](int kb) { return state_dir(kb) + "/root"; });
    s.set_mount_point("/", asset_dir(panel.options),
                      {{"Cache-Control", "no-cache"}});
}

}  // namespace

bool panel_start(const PanelOptions& options)
{
    if (g_panel) {
        g_error = "the panel is already running";
        return false;
    }
    if (!options.hooks.state_dir || options.keyboards < 1) {
        g_error = "the panel needs the keyboards' state directories";
        return false;
    }
    const std::string assets = asset_dir(options);
    if (struct stat st {}; stat((assets + "/index.html").c_str(), &st) != 0) {
        g_error = "no page assets in " + assets;
        return false;
    }
    g_panel = std::make_unique<Panel>();
    Panel& panel = *g_panel;
    panel.options = options;
    route(panel);
    if (options.port == 0) {
        panel.port = panel.server.bind_to_any_port(options.bind_address);
    } else {
        panel.port = panel.server.bind_to_port(options.bind_address, options.port) ? options.port : -1;
    }
    if (panel.port <= 0) {
        g_error = "cannot listen on " + options.bind_address + ":" + std::to_string(options.port) + ": " +
                  std::strerror(errno);
        g_panel.reset();
        return false;
    }
    panel.cameras.hub = &panel.hub;
    panel.cameras.stop = &panel.stop;
    panel.cameras.cameras = options.cameras;
    panel.cameras.camera_list = options.camera_list;
    for (int kb = 1; kb <= options.keyboards; ++kb) {
        auto watch = std::make_unique<KeyboardWatch>();
        watch->keyboard = kb;
        watch->hooks = options.hooks;
        watch->hub = &panel.hub;
        watch->stop = &panel.stop;
        panel.keyboards.push_back(std::move(watch));
        panel.paces.push_back(std::make_unique<KeyPace>());
    }
    for (auto& watch : panel.keyboards)
        panel.threads.emplace_back(keyboard_watch_run, std::ref(*watch));
    panel.threads.emplace_back(camera_watch_run, std::ref(panel.cameras));
    panel.threads.emplace_back([&panel] { panel.server.listen_after_bind(); });
    return true;
}

void panel_add_camera(const PanelCamera& camera)
{
    if (!g_panel)
        return;
    std::lock_guard<std::mutex> guard(g_panel->cameras.lock);
    for (PanelCamera& c : g_panel->cameras.cameras)
        if (c.name == camera.name) {
            c = camera;
            return;
        }
    g_panel->cameras.cameras.push_back(camera);
}

void panel_stop()
{
    if (!g_panel)
        return;
    g_panel->stop.store(true);
    hub_close(g_panel->hub);
    g_panel->server.stop();
    for (std::thread& t : g_panel->threads)
        t.join();
    g_panel.reset();
}

bool panel_running() { return g_panel != nullptr; }

int panel_port() { return g_panel ? g_panel->port : 0; }

std::string panel_url()
{
    if (!g_panel)
        return std::string();
    const std::string& host = g_panel->options.bind_address;
    return "http://" + (host == "0.0.0.0" ? std::string("127.0.0.1") : host) + ":" +
           std::to_string(g_panel->port) + "/";
}

const std::string& panel_error() { return g_error; }
