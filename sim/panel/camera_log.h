// A simulated camera's live state as its request log shows it.
//
// The camera writes one JSON object per line: when, which operation, its
// arguments, whether the caller authenticated, and (where the camera
// reports it) its state after the request. The reader is lenient about
// names: it takes what a line carries and leaves the rest as it was.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct CameraRequest {
    std::string time;
    std::string operation;
    std::string arguments;  // compact JSON, shortened
    std::string summary;    // the arguments that matter, as one short line
    std::string refusal;    // why the camera refused the token, in words
    std::string raw;        // the raw request's file name, if the camera kept it
    int auth = -1;          // 1 accepted, 0 refused, -1 not logged
};

struct CameraView {
    // Position as the camera reports it (pan/tilt in its own units).
    bool has_position = false;
    double pan = 0, tilt = 0;
    bool has_zoom = false;
    double zoom = 0;
    // Last velocities sent (ContinuousMove), zeroed by Stop.
    double pan_speed = 0, tilt_speed = 0, zoom_speed = 0;
    bool has_focus = false;
    double focus = 0;
    double focus_speed = 0;  // non-zero while a focus move runs
    bool has_iris = false;
    double iris = 0;
    std::vector<std::string> presets;
    std::string last_preset;  // token of the last GotoPreset
    std::string tour;         // token of the running tour, empty if none
    std::string pattern;      // "recording", "recorded", "running" or empty
    std::string pattern_token;
    std::deque<CameraRequest> last;  // newest last, at most kCameraLast
    long requests = 0;
    long refused = 0;       // requests the camera refused (authentication)
    long unreadable = 0;    // lines that were not JSON objects
};

constexpr size_t kCameraLast = 12;

// One short line for a person: the arguments of `operation` that matter
// (a Probe's sender, a move's velocities, a preset's token...).
std::string camera_request_summary(const std::string& operation, const nlohmann::json& args);
// The camera's reason for refusing a token ("digest") in words.
std::string camera_refusal_text(const std::string& reason);

// Applies one log line.
void camera_apply_line(CameraView& view, const std::string& line);
// Applies every complete line of `text`.
void camera_apply_lines(CameraView& view, const std::string& text);
// The view as the page's camera card reads it.
nlohmann::json camera_to_json(const CameraView& view);
