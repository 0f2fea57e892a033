// Shared state of the simulated camera process.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/camera/camera_config.h"
#include "sim/camera/camera_connection.h"

struct soap;

// A snapshot of the current settings (they may change on SIGHUP).
CameraConfig camera_settings();
void camera_settings_replace(const CameraConfig& config);

using CameraArgs = std::vector<std::pair<std::string, std::string>>;
// Appends one JSON line to the request log: time, the port the request
// arrived on (when not 0), operation, arguments, authentication result,
// when `state` (a JSON object) is given the camera's state after the
// request, and `raw`, the request's file in the raw directory
// (camera_save_raw).
// `http`, when not empty, is the request's HTTP authentication
// ("challenged", "MD5", "refused-response", ...).
void camera_log(const std::string& operation, const CameraArgs& args, const std::string& auth,
                const std::string& state = std::string(), int port = 0,
                const std::string& raw = std::string(), const std::string& http = std::string());
// Appends a line with the time and the state only (a camera on the move).
void camera_log_state(const std::string& state);
// The text escaped for a JSON string.
std::string camera_json_escape(const std::string& s);
// Keeps the raw bytes of one request in the raw directory (if configured).
// Returns the file's name ("000012-Probe.txt"), empty when none was written.
std::string camera_save_raw(const std::string& operation, const std::string& bytes);

// Checks the request's UsernameToken against the camera's own password and
// (unless `check_window` is false) clock. Returns "ok" or the reason it
// was refused ("missing", "user", "type", "nonce", "created", "digest").
std::string camera_check_token(struct soap* soap, const CameraConfig& config, bool check_window = true);

// Whether the camera takes one request. `token` is what the log says of
// the UsernameToken: "ok", "none" (there was none, and none was needed),
// "ignored", "with-digest" (refused beside HTTP Digest) or the reason
// camera_check_token gives; `http` the HTTP authentication.
struct CameraAccess {
    std::string token;
    CameraHttpAuth http;
    bool accepted = false;
};
// The clock query has rules of its own (see time-auth).
enum class CameraAccessRule { operation, clock };
CameraAccess camera_access(struct soap* soap, const CameraConfig& config, CameraAccessRule rule,
                           const std::string& raw);

// The camera's namespace table (SOAP-ENC second, the error namespace for
// the NotAuthorized subcode).
extern struct Namespace camera_namespaces[];

// Serves SOAP over HTTP on `port` of config.address until the process ends.
// Returns false when the port cannot be bound. `bound_port` gets the port.
bool camera_http_start(int port, int* bound_port);
// Closes every listening port (connections in progress finish).
void camera_http_stop_all();
// Answers WS-Discovery probes on 239.255.255.250:3702.
bool camera_discovery_start();
