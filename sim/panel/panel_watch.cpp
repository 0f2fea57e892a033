#include "sim/panel/panel_watch.h"

#include <map>
#include <thread>

#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/panel/camera_log.h"
#include "sim/panel/file_tail.h"
#include "sim/panel/line_client.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRebootStatus = 100;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

long long now_ticks() { return Clock::now().time_since_epoch().count(); }

long long wall_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

// What makes the panel event change: the model's change counter where it
// has one, otherwise the visible fields.
std::string visible_signature(const json& state)
{
    if (state.contains("seq"))
        return state["seq"].dump();
    json v = json::object();
    for (const char* key : {"lcd", "icon", "led", "buzzer", "beeps", "backlight"})
        if (state.contains(key))
            v[key] = state[key];
    return dump(v);
}

// The digits of "seq":N in a reply, or "" (then the reply is parsed).
std::string quick_seq(const std::string& reply)
{
    const size_t at = reply.find("\"seq\":");
    if (at == std::string::npos)
        return std::string();
    size_t end = at + 6;
    while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9')
        ++end;
    return reply.substr(at + 6, end - at - 6);
}

void sleep_until_or_stop(const std::atomic<bool>& stop, Clock::time_point until)
{
    while (!stop.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(),
                                                              std::chrono::milliseconds(100)));
}

}  // namespace

std::string keyboard_current_camera(const std::string& root)
{
    std::ifstream in(root + "/mnt/mtd/netkeyboard_conf");
    std::string line, address, port;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "CurrentDeviceIP")
            address = value;
        else if (key == "CurrentDevicePort")
            port = value;
    }
    if (address.empty() || address == "0.0.0.0" || port.empty())
        return std::string();
    return address + ":" + port;
}

std::string keyboard_phase(bool answers, long pid, int last_status, long answered_pid)
{
    if (answers)
        return "running";
    if (pid > 0 && pid == answered_pid)
        return "stopping";
    if (pid > 0)
        return last_status == kRebootStatus ? "rebooting" : "starting";
    if (pid < 0)
        return "down";
    return last_status == kRebootStatus ? "rebooting" : "stopped";
}

void keyboard_watch_input(KeyboardWatch& watch)
{
    watch.busy_until.store((Clock::now() + kBusyAfterInput).time_since_epoch().count());
}

void keyboard_watch_run(KeyboardWatch& watch)
{
    const int kb = watch.keyboard;
    const PanelKeyboardHooks& hooks = watch.hooks;
    EventHub& hub = *watch.hub;
    const std::string state_dir = hooks.state_dir ? hooks.state_dir(kb) : std::string();
    LineClient client(state_dir + "/control.sock");
    FileTail log;
    log.path = hooks.log_path ? hooks.log_path(kb) : state_dir + "/keyboard.log";

    bool answered = false;
    bool have_panel = false;
    std::string last_signature;
    std::string last_status_json;
    long answered_pid = 0;
    auto next_status = Clock::now();
    auto next_log = Clock::now();
    auto next_connect = Clock::now();

    while (!watch.stop->load()) {
        const auto now = Clock::now();
        bool answers = answered;
        if (client.fd >= 0 || now >= next_connect) {
            std::string reply;
            answers = line_request(client, "state", reply, 500);
            if (!answers && client.fd < 0)
                next_connect = now + std::chrono::milliseconds(100);
            // Most polls find nothing new: compare the change counter before
            // parsing the whole reply.
            const std::string quick = quick_seq(reply);
            const bool same = answers && answered && have_panel && !quick.empty() && quick == last_signature;
            json state = (answers && !same) ? json::parse(reply, nullptr, false) : json();
            // An error reply (e.g. a keyboard without the panel commands)
            // still means the process answers; there is just nothing to show.
            const bool has_panel = !same && state.is_object() && state.value("ok", false);
            if (has_panel) {
                const std::string signature = visible_signature(state);
                if (!have_panel || !answered || signature != last_signature) {
                    std::string dots_reply;
                    json dots;
                    if (line_request(client, "dots", dots_reply, 500))
                        dots = json::parse(dots_reply, nullptr, false);
                    json event = state;
                    event.erase("ok");
                    event["kb"] = kb;
                    event["t"] = wall_ms();
                    if (dots.is_object() && dots.contains("rows"))
                        event["dots"] = dots["rows"];
                    hub_publish(hub, kb, "panel", dump(event), "panel/" + std::to_string(kb));
                    last_signature = signature;
                    have_panel = true;
                }
            }
        }
        if (answers != answered || watch.status_due.exchange(false))
            next_status = now;  // a start or an end shows at once
        answered = answers;

        if (now >= next_status) {
            // While the keyboard does not answer (a reboot: exit, restart,
            // start-up) its process is watched closely, so the page sees
            // each step.
            next_status = now + std::chrono::milliseconds(answers ? 250 : 20);
            const long pid = hooks.pid ? static_cast<long>(hooks.pid(kb)) : -1;
            const int last = hooks.last_status ? hooks.last_status(kb) : -1;
            if (answers)
                answered_pid = pid;
            json status = {{"kb", kb},
                           {"phase", keyboard_phase(answers, pid, last, answered_pid)},
                           {"pid", pid},
                           {"starts", hooks.starts ? hooks.starts(kb) : -1},
                           {"last_status", last},
                           {"cable", hooks.cable_plugged ? json(hooks.cable_plugged(kb)) : json(nullptr)},
                           {"camera", keyboard_current_camera(hooks.root ? hooks.root(kb) : state_dir + "/root")}};
            const std::string text = dump(status);
            if (text != last_status_json) {
                hub_publish(hub, kb, "status", text, "status/" + std::to_string(kb));
                last_status_json = text;
            }
        }
        if (now >= next_log) {
            next_log = now + std::chrono::milliseconds(100);
            std::string text;
            if (tail_read(log, text))
                hub_append_log(hub, kb, text);
        }
        const bool busy = now_ticks() < watch.busy_until.load();
        sleep_until_or_stop(*watch.stop, now + (busy ? kPollBusy : kPollIdle));
    }
}

void camera_watch_run(CameraWatch& watch)
{
    struct Followed {
        FileTail tail;
        CameraView view;
        std::string last_json;
    };
    std::map<std::string, Followed> followed;
    auto next_list = Clock::now();
    while (!watch.stop->load()) {
        if (watch.camera_list && Clock::now() >= next_list) {
            next_list = Clock::now() + std::chrono::seconds(1);
            for (const PanelCamera& camera : watch.camera_list()) {
                std::lock_guard<std::mutex> guard(watch.lock);
                bool known = false;
                for (PanelCamera& c : watch.cameras)
                    if (c.name == camera.name) {
                        c = camera;
                        known = true;
                    }
                if (!known)
                    watch.cameras.push_back(camera);
            }
        }
        std::vector<PanelCamera> cameras;
        {
            std::lock_guard<std::mutex> guard(watch.lock);
            cameras = watch.cameras;
        }
        for (const PanelCamera& camera : cameras) {
            Followed& f = followed[camera.name];
            if (f.tail.path != camera.request_log) {
                f = Followed {};
                f.tail.path = camera.request_log;
            }
            std::string lines;
            const bool exists = tail_lines(f.tail, lines);
            camera_apply_lines(f.view, lines);
            json card = camera_to_json(f.view);
            card["name"] = camera.name;
            card["address"] = camera.address;
            card["user"] = camera.user;
            card["password"] = camera.password;
            card["manufacturer"] = camera.manufacturer;
            card["model"] = camera.model;
            card["clock_offset"] = camera.clock_offset;
            card["auth_mode"] = camera.auth_mode;
            card["log"] = exists;
            const std::string text = dump(card);
            if (text != f.last_json) {
                hub_publish(*watch.hub, 0, "camera", text, "camera/" + camera.name);
                f.last_json = text;
            }
        }
        sleep_until_or_stop(*watch.stop, Clock::now() + std::chrono::milliseconds(200));
    }
}
