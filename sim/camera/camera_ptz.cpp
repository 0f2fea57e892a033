#include "sim/camera/camera_ptz.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "sim/camera/camera.h"

namespace {

double clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string quoted(const std::string& s) { return "\"" + camera_json_escape(s) + "\""; }

// A moving camera leaves its tour or the pattern it replays.
void interrupt_programmes(PtzState& s)
{
    s.tour.clear();
    s.tour_paused = false;
    if (s.pattern_state == "running")
        s.pattern_state = "recorded";
}

std::mutex g_lock;
PtzState g_state;

}  // namespace

void ptz_advance(PtzState& s, double now)
{
    const double dt = now - s.updated;
    s.updated = now;
    if (dt <= 0)
        return;
    const double step = s.speed * dt;
    s.at.pan = clamp(s.at.pan + s.pan_velocity * step, -1, 1);
    s.at.tilt = clamp(s.at.tilt + s.tilt_velocity * step, -1, 1);
    s.at.zoom = clamp(s.at.zoom + s.zoom_velocity * step, 0, 1);
    s.focus = clamp(s.focus + s.focus_velocity * step, 0, 1);
}

void ptz_move(PtzState& s, double now, const double* pan, const double* tilt, const double* zoom)
{
    ptz_advance(s, now);
    if (pan)
        s.pan_velocity = clamp(*pan, -1, 1);
    if (tilt)
        s.tilt_velocity = clamp(*tilt, -1, 1);
    if (zoom)
        s.zoom_velocity = clamp(*zoom, -1, 1);
    interrupt_programmes(s);
}

void ptz_stop(PtzState& s, double now, bool pan_tilt, bool zoom)
{
    ptz_advance(s, now);
    if (pan_tilt)
        s.pan_velocity = s.tilt_velocity = 0;
    if (zoom)
        s.zoom_velocity = 0;
}

std::string ptz_set_preset(PtzState& s, double now, const std::string& token, const std::string& name,
                           std::size_t max)
{
    ptz_advance(s, now);
    auto it = std::find_if(s.presets.begin(), s.presets.end(), [&](const PtzPreset& p) { return p.token == token; });
    if (!token.empty() && it != s.presets.end()) {
        it->at = s.at;
        if (!name.empty())
            it->name = name;
        return it->token;
    }
    if (s.presets.size() >= max)
        return std::string();
    PtzPreset p;
    p.token = token;
    while (p.token.empty()) {
        std::string made = "Preset_" + std::to_string(s.next_preset++);
        if (std::none_of(s.presets.begin(), s.presets.end(), [&](const PtzPreset& q) { return q.token == made; }))
            p.token = made;
    }
    p.name = name.empty() ? p.token : name;
    p.at = s.at;
    s.presets.push_back(p);
    return p.token;
}

bool ptz_goto_preset(PtzState& s, double now, const std::string& token)
{
    ptz_advance(s, now);
    for (const PtzPreset& p : s.presets) {
        if (p.token == token) {
            s.at = p.at;
            s.pan_velocity = s.tilt_velocity = s.zoom_velocity = 0;
            interrupt_programmes(s);
            return true;
        }
    }
    return false;
}

bool ptz_remove_preset(PtzState& s, const std::string& token)
{
    auto it = std::find_if(s.presets.begin(), s.presets.end(), [&](const PtzPreset& p) { return p.token == token; });
    if (it == s.presets.end())
        return false;
    s.presets.erase(it);
    return true;
}

std::string ptz_create_tour(PtzState& s, const std::string& suffix)
{
    if (s.tours.size() >= kPtzMaxTours)
        return std::string();
    PtzTour t;
    while (t.token.empty()) {
        std::string made = "Tour_" + std::to_string(s.next_tour++) + suffix;
        if (!ptz_find_tour(s, made))
            t.token = made;
    }
    s.tours.push_back(t);
    return s.tours.back().token;
}

PtzTour* ptz_find_tour(PtzState& s, const std::string& token)
{
    for (PtzTour& t : s.tours)
        if (t.token == token)
            return &t;
    return nullptr;
}

bool ptz_operate_tour(PtzState& s, const std::string& token, const std::string& operation)
{
    if (!ptz_find_tour(s, token))
        return false;
    if (operation == "Start") {
        s.pan_velocity = s.tilt_velocity = s.zoom_velocity = 0;
        if (s.pattern_state == "running")
            s.pattern_state = "recorded";
        s.tour = token;
        s.tour_paused = false;
    } else if (operation == "Stop") {
        if (s.tour == token) {
            s.tour.clear();
            s.tour_paused = false;
        }
    } else if (operation == "Pause") {
        if (s.tour == token)
            s.tour_paused = true;
    }
    return true;
}

void ptz_pattern(PtzState& s, const std::string& token, const std::string& operation)
{
    if (operation == "StartRecordPattern") {
        s.pattern = token;
        s.pattern_state = "recording";
    } else if (operation == "StopRecordPattern") {
        if (s.pattern == token && s.pattern_state == "recording")
            s.pattern_state = "recorded";
    } else if (operation == "RunPattern") {
        s.tour.clear();
        s.tour_paused = false;
        s.pan_velocity = s.tilt_velocity = s.zoom_velocity = 0;
        s.pattern = token;
        s.pattern_state = "running";
    }
}

void ptz_focus_move(PtzState& s, double now, double speed)
{
    ptz_advance(s, now);
    s.focus_velocity = clamp(speed, -1, 1);
}

std::string ptz_state_json(const PtzState& s)
{
    std::string presets;
    for (const PtzPreset& p : s.presets)
        presets += (presets.empty() ? "" : ",") + quoted(p.token);
    std::string tour = s.tour.empty() ? "" : s.tour + (s.tour_paused ? " (paused)" : "");
    std::string pattern = s.pattern_state.empty() ? "" : s.pattern_state + " " + s.pattern;
    return "{\"pan\":" + number(s.at.pan) + ",\"tilt\":" + number(s.at.tilt) + ",\"zoom\":" + number(s.at.zoom) +
           ",\"focus\":" + number(s.focus) + ",\"iris\":" + number(s.iris) + ",\"presets\":[" + presets +
           "],\"tour\":" + quoted(tour) + ",\"pattern\":" + quoted(pattern) + ",\"velocity\":{\"pan\":" +
           number(s.pan_velocity) + ",\"tilt\":" + number(s.tilt_velocity) + ",\"zoom\":" +
           number(s.zoom_velocity) + ",\"focus\":" + number(s.focus_velocity) + "}}";
}

double ptz_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::mutex& ptz_lock() { return g_lock; }
PtzState& ptz_global() { return g_state; }

void ptz_init(double speed, double iris)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_state = PtzState();
    g_state.speed = speed;
    g_state.iris = iris;
    g_state.updated = ptz_now();
}

void ptz_set_speed(double speed)
{
    ptz_with([speed](PtzState& s, double) {
        s.speed = speed;
        return 0;
    });
}

std::string ptz_current_json()
{
    return ptz_with([](PtzState& s, double) { return ptz_state_json(s); });
}

void ptz_ticker_start(int interval_ms)
{
    std::thread([interval_ms] {
        std::string last;
        bool was_moving = false;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
            bool moving = false;
            std::string json = ptz_with([&](PtzState& s, double) {
                moving = s.pan_velocity != 0 || s.tilt_velocity != 0 || s.zoom_velocity != 0 ||
                         s.focus_velocity != 0;
                return ptz_state_json(s);
            });
            if ((moving || was_moving) && json != last)
                camera_log_state(json);
            last = json;
            was_moving = moving;
        }
    }).detach();
}
