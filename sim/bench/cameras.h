// Simulated cameras on the bench LAN: one nk-camera per camera, each a host
// of its own at its address, configured by a settings file in its host
// folder that `camera_set` rewrites (the camera re-reads it on SIGHUP).
//
// Options are "key=value" words in nk-camera's setting names, with these
// short forms: pass=... (password), silent, garbage, huge, http500, stopped
// (each meaning key=1), delay=MS, clock=+SECONDS.
#pragma once

#include <string>
#include <vector>

// Starts camera `name` at `address` ("192.168.1.20", /24 on the bench LAN)
// with ONVIF port `port`; it also serves port 80. False with bench_error()
// set when it cannot be started.
bool camera_add(const std::string& name, const std::string& address, int port,
                const std::vector<std::string>& options);
// Changes settings of a running camera.
bool camera_set(const std::string& name, const std::vector<std::string>& options);
// A stopped camera closes its ports and ignores probes (a camera switched
// off); start opens them again.
bool camera_stop(const std::string& name);
bool camera_start(const std::string& name);
// The camera's request log (one JSON line per request).
std::string camera_log_path(const std::string& name);
// Names of the cameras of the running bench.
std::vector<std::string> camera_names();

// What a person needs to know of a camera: where it is, its one account
// (the bench's test account, to be typed on the keyboard) and who made it.
struct BenchCameraInfo {
    std::string name;
    std::string address;
    int port = 0;  // ONVIF port (it serves port 80 as well)
    std::string user, password, manufacturer, model;
    long clock_offset = 0;  // seconds its clock runs ahead (negative: behind)
    std::string auth_mode;  // how it wants requests authenticated, in words
};
// The words for a camera's authentication settings (http-auth, wsse,
// time-auth): "WS-Security", "HTTP Digest SHA-256 + WS-Security", ...
std::string camera_auth_mode_text(const std::string& http_auth, const std::string& wsse, bool time_auth);
// The cameras of the running bench, by name.
std::vector<BenchCameraInfo> camera_infos();
// nk-camera next to the keyboard executable.
std::string camera_executable();
