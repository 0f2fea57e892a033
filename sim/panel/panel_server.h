// The virtual front panel: a web page on the bench host that shows a
// keyboard's LCD, LED and buzzer live, sends key, stick, rocker and button
// input to its control socket, pulls and plugs its cable, follows its
// diagnostic output and shows the simulated cameras' state from their
// request logs. Updates reach the page as server-sent events.
//
//   GET  /                 the page (assets served from the asset folder)
//   GET  /events?kb=N      event stream: hello, status, panel, log, camera
//   GET  /api/state?kb=N   the current values of every topic, as JSON
//   GET  /api/raw?camera=NAME&file=FILE   one raw request a camera received
//   POST /api/key          {"kb":N,"name":"search","action":"down"|"up"}
//   POST /api/release      {"kb":N}  (every key up)
//   POST /api/stick        {"kb":N,"pan":P,"tilt":T} or {"kb":N,"centre":true}
//   POST /api/rocker       {"kb":N,"position":"tele"|"wide"|"off"}
//   POST /api/button       {"kb":N,"action":"down"|"up"}
//   POST /api/cable        {"kb":N,"plugged":true|false}
//   /settings.html and /api/settings/...: the device's settings pages
//                          (settings_api.h), through the local control server
// POST bodies must be application/json; requests must name the local host.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// How the panel reaches the keyboards. Keyboards are numbered from 1. A
// missing hook means "not known" (the page then shows less).
struct PanelKeyboardHooks {
    std::function<std::string(int)> state_dir;   // holds control.sock; required
    std::function<std::string(int)> root_dir;    // the device root; default: <state_dir>/root
    std::function<std::string(int)> log_path;    // default: <state_dir>/keyboard.log
    std::function<std::string(int)> root;        // device root: its current camera; default: <state_dir>/root
    std::function<pid_t(int)> pid;               // 0 while not running
    std::function<int(int)> starts;              // how often it was started
    std::function<int(int)> last_status;         // last exit status, -1 if none
    std::function<bool(int)> cable_plugged;
    std::function<bool(int, bool)> set_cable;    // plug (true) or pull (false)
};

struct PanelCamera {
    std::string name;         // shown on its card, unique
    std::string address;      // e.g. "192.168.1.20:80"
    std::string request_log;  // JSON-lines request log written by the camera
    std::string raw_dir;      // the raw requests the log names; empty: none
    // The camera's account (the bench's test account) and maker, shown on
    // its card.
    std::string user, password, manufacturer, model;
    // How far its clock is off (seconds) and how it wants requests
    // authenticated ("HTTP Digest MD5 + WS-Security"), shown on its card.
    long clock_offset = 0;
    std::string auth_mode;
};

struct PanelOptions {
    std::string bind_address = "127.0.0.1";
    int port = 8700;          // 0: any free port (see panel_port)
    std::string asset_dir;    // empty: $NK_PANEL_ASSETS or the source tree's assets
    int keyboards = 1;
    PanelKeyboardHooks hooks;
    std::vector<PanelCamera> cameras;
    // Asked every second for the cameras there are now (cameras started or
    // stopped while the panel runs); their cards are kept in the page.
    std::function<std::vector<PanelCamera>()> camera_list;
};

// Starts the server and its watcher threads. Returns false (reason in
// panel_error) if the port cannot be bound or an option is wrong.
bool panel_start(const PanelOptions& options);
// Adds a camera card while the panel runs (a camera started later).
void panel_add_camera(const PanelCamera& camera);
// Stops the watchers and the server; open event streams end.
void panel_stop();
bool panel_running();
int panel_port();
std::string panel_url();
const std::string& panel_error();
