// The simulated camera's mechanics: pan, tilt and zoom driven by the
// velocities it is sent, presets, preset tours, a recorded pattern, focus
// and iris. Positions are in the generic spaces: pan and tilt -1..1, zoom
// and focus 0..1. Time is given in seconds so the model can be driven by a
// test clock; the process uses ptz_now().
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct PtzPosition {
    double pan = 0, tilt = 0, zoom = 0;
};

struct PtzPreset {
    std::string token, name;
    PtzPosition at;
};

struct PtzTourSpot {
    std::string preset;  // empty: the spot names no preset (home or a position)
    std::string stay;    // stay time as sent (an XML duration)
};

struct PtzTour {
    std::string token, name;
    std::vector<PtzTourSpot> spots;
};

struct PtzState {
    double speed = 0.5;  // range units per second at velocity 1
    double updated = 0;  // time the position below was reached
    PtzPosition at;
    double pan_velocity = 0, tilt_velocity = 0, zoom_velocity = 0;
    double focus = 0.5, focus_velocity = 0;
    double iris = 0;
    std::vector<PtzPreset> presets;
    int next_preset = 1;
    std::vector<PtzTour> tours;
    int next_tour = 1;
    std::string tour;        // token of the running tour, empty if none
    bool tour_paused = false;
    std::string pattern;     // token of the pattern recording/recorded/running
    std::string pattern_state;  // "recording", "recorded", "running" or empty
};

constexpr std::size_t kPtzMaxTours = 16;

// Brings the position up to `now`: integrates the velocities, clamped at
// the limits.
void ptz_advance(PtzState& s, double now);
// ContinuousMove: the velocity of each group given (null: that group keeps
// its motion); values are clamped to -1..1. Ends a running tour or pattern.
void ptz_move(PtzState& s, double now, const double* pan, const double* tilt, const double* zoom);
// Stop of pan/tilt and/or zoom.
void ptz_stop(PtzState& s, double now, bool pan_tilt, bool zoom);
// Stores the current position. `token` empty: a new token is made. Returns
// the preset's token, or empty when `max` presets exist already.
std::string ptz_set_preset(PtzState& s, double now, const std::string& token, const std::string& name,
                           std::size_t max);
// Moves to a preset (at once) and stops. False for an unknown token.
bool ptz_goto_preset(PtzState& s, double now, const std::string& token);
bool ptz_remove_preset(PtzState& s, const std::string& token);

// Preset tours. Create returns the new token, "Tour_N" followed by
// `suffix` (empty when the table is full).
std::string ptz_create_tour(PtzState& s, const std::string& suffix = std::string());
PtzTour* ptz_find_tour(PtzState& s, const std::string& token);
// "Start", "Stop", "Pause". False for an unknown tour.
bool ptz_operate_tour(PtzState& s, const std::string& token, const std::string& operation);

// Pattern operations on a pattern the camera lists.
void ptz_pattern(PtzState& s, const std::string& token, const std::string& operation);

// Focus: continuous speed -1..1 (0 stops).
void ptz_focus_move(PtzState& s, double now, double speed);

// {"pan":..,"tilt":..,"zoom":..,"focus":..,"iris":..,"presets":[..],
//  "tour":..,"pattern":..,"velocity":{..}} of the state as it is.
std::string ptz_state_json(const PtzState& s);

// The process-wide state, guarded by its own lock.
double ptz_now();
void ptz_init(double speed, double iris);
void ptz_set_speed(double speed);
// Runs `fn` on the state brought up to now, under the lock.
std::mutex& ptz_lock();
PtzState& ptz_global();
template <typename Fn>
auto ptz_with(Fn&& fn)
{
    std::lock_guard<std::mutex> lock(ptz_lock());
    const double now = ptz_now();
    ptz_advance(ptz_global(), now);
    return fn(ptz_global(), now);
}
// The state JSON of the process-wide state, brought up to now.
std::string ptz_current_json();
// Writes a state-only log line whenever the state has changed since the
// last one (while the camera moves), every `interval_ms`.
void ptz_ticker_start(int interval_ms);
