// Settings of the simulated camera: identity, credentials, what it reports
// and the fault modes. Given by flags ("--key value" or "--flag") and/or a
// file of "key=value" lines with the same keys (read at start and again on
// SIGHUP, so a running camera can be changed).
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <vector>

constexpr int kStrictNonceBytes = 20;

struct CameraConfig {
    std::string address = "127.0.0.1";  // listen and advertised address
    int port = 8080;                     // ONVIF port (0: any, see port_file)
    int http_port = 80;                  // second listening port, 0: none
    std::string port_file;               // the ONVIF port actually bound is written here
    std::string user = "admin";
    std::string password = "admin";

    std::string manufacturer = "NK-Sim";
    std::string model = "SimCam-1";
    std::string firmware = "1.0.0";
    std::string serial = "SIM0001";
    std::string hardware = "HW1";
    // Capabilities left out of the GetCapabilities answer: device, media,
    // ptz, imaging, events, extension.
    std::set<std::string> omit;
    std::string profile_token = "Profile_1";  // empty: GetProfiles lists none
    std::string video_token = "VideoSource_1";  // empty: no video source
    float min_iris = -22.0f;
    float max_iris = 0.5f;   // ONVIF iris is in dB; any non-zero value will do
    float iris = -5.0f;
    bool white_balance = true;

    // Motion: range units per second at velocity 1 (pan and tilt span 2,
    // zoom and focus 1), presets the node offers, the patterns it lists,
    // and how often a moving camera writes its state to the log.
    double ptz_speed = 0.5;
    int max_presets = 100;
    // GetNodes: the node's continuous pan/tilt velocity space (`nodes`
    // XMIN:XMAX:YMIN:YMAX), no such space (`none`) or a failing query
    // (`fail`).
    enum class Nodes { range, none, fail };
    Nodes nodes = Nodes::range;
    float node_x_min = -1.0f, node_x_max = 1.0f, node_y_min = -1.0f, node_y_max = 1.0f;
    // The patterns GetPatterns lists, in order; an entry "-" is a pattern
    // without a token attribute.
    std::vector<std::string> patterns = {"Pattern_1"};
    // Preset tours: how many the camera has when it starts, and a text
    // after the number of every tour token it makes ("Tour_1" + suffix).
    int tours = 0;
    int max_tours = 16;  // CreatePresetTour is refused once this many exist
    std::string tour_suffix;
    int state_interval_ms = 200;

    // WS-Discovery
    bool discovery = true;
    int probe_answers = 1;          // ProbeMatches sent per probe
    int probe_delay_ms = 0;         // wait before answering a probe
    std::string second_xaddr;       // appended to XAddrs after a space
    std::string xaddr_override;     // XAddrs text instead of the built one
    // Each answer waits a random time from 0 to probe_jitter_ms first (the
    // WS-Discovery answer delay), on top of probe_delay_ms.
    int probe_jitter_ms = 0;
    // Answers every probe as `fleet` cameras: the addresses from `address`
    // upward (the bench puts them all on the camera's interface), each with
    // its own XAddrs and its own delay; HTTP is then served on every address.
    int fleet = 1;
    // A broken ProbeMatches datagram sent before the real answer:
    // "truncated" (the first half of it) or "garbage" (not XML); empty: none.
    std::string probe_broken;

    // Authentication: Created must be within auth_window seconds of the
    // camera's clock (which runs clock_offset seconds off).
    int auth_window = 300;
    long clock_offset = 0;
    bool strict_nonce = false;  // refuse nonces other than kStrictNonceBytes long
    // What the camera does with a UsernameToken: checks it (`check`), takes
    // any (`ignore`), or refuses a request that carries one beside an HTTP
    // Digest answer (`refuse-with-digest`, a camera that refuses the two
    // together).
    enum class Wsse { check, ignore, refuse_with_digest };
    Wsse wsse = Wsse::check;
    // HTTP authentication every SOAP request needs (GetSystemDateAndTime only
    // with time_auth): none, HTTP Digest (RFC 7616, qop auth) with MD5 or
    // SHA-256, or HTTP Basic (which the keyboard never sends). A request
    // without a valid answer gets 401 and a WWW-Authenticate challenge.
    enum class HttpAuth { none, digest_md5, digest_sha256, basic };
    HttpAuth http_auth = HttpAuth::none;
    // GetSystemDateAndTime needs authentication: a token with the right
    // digest (its Created is not held to the window: a client cannot know
    // the camera's clock before it asked for it), and the HTTP
    // authentication above.
    bool time_auth = false;
    // The camera's time zone (POSIX form, "CST-8": eight hours east of
    // Greenwich) and a camera that writes its local time into the UTC field.
    std::string time_zone = "UTC0";
    bool utc_is_local = false;

    // Fault modes
    int delay_ms = 0;     // before each answer
    bool silent = false;  // read the request, never answer
    bool http500 = false; // answer "500 Internal Server Error" with no SOAP body
    bool garbage = false; // answer 200 with bytes that are not XML
    bool huge = false;    // answer texts several megabytes long
    bool stopped = false; // listening ports closed, probes unanswered (a camera switched off)
    bool trickle = false; // a correct answer, sent one byte a second

    std::string log_path;  // one JSON line per request; empty: none
    std::string raw_dir;   // raw request bytes, one file per request; empty: none
    std::string config_file;
};

// The address of camera `index` (0-based) of a fleet whose first camera is
// at `first`: the IPv4 addresses counted upward (`first` itself when it is
// no IPv4 address).
inline std::string camera_fleet_address(const std::string& first, int index)
{
    struct in_addr a = {};
    if (index == 0 || inet_pton(AF_INET, first.c_str(), &a) != 1)
        return first;
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(index));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Applies "key" / "value" (flag name without the leading dashes). Returns
// false with a reason for an unknown key or a bad value.
bool camera_config_set(CameraConfig& config, const std::string& key, const std::string& value,
                       std::string* error);
// Reads "key=value" lines ('#' starts a comment). Returns false on error.
bool camera_config_load(CameraConfig& config, const std::string& path, std::string* error);
bool camera_config_read(CameraConfig& config, std::istream& in, std::string* error);
// Parses the command line; exits with usage on error.
CameraConfig camera_config_from_args(int argc, char** argv);
// Local time minus UTC in seconds for a zone "NAME[+|-]H[:MM]" (the POSIX
// standard-time part; no daylight saving). False when it is not that form.
bool camera_zone_offset(const std::string& zone, long* local_minus_utc);
// Is `key` a flag without a value ("--silent")?
bool camera_config_is_switch(const std::string& key);
