#include "sim/camera/camera_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

bool to_int(const std::string& v, long* out)
{
    if (v.empty())
        return false;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *out = n;
    return true;
}

bool to_bool(const std::string& v, bool* out)
{
    if (v.empty() || v == "1" || v == "true" || v == "yes" || v == "on") {
        *out = true;
        return true;
    }
    if (v == "0" || v == "false" || v == "no" || v == "off") {
        *out = false;
        return true;
    }
    return false;
}

// "XMIN:XMAX:YMIN:YMAX", "none" or "fail".
bool to_nodes(const std::string& v, CameraConfig& c)
{
    if (v == "none" || v == "fail") {
        c.nodes = v == "none" ? CameraConfig::Nodes::none : CameraConfig::Nodes::fail;
        return true;
    }
    float r[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? v.find(':', at) : v.size();
        if (end == std::string::npos)
            return false;
        const std::string part = v.substr(at, end - at);
        char* stop = nullptr;
        r[i] = std::strtof(part.c_str(), &stop);
        if (part.empty() || *stop != '\0')
            return false;
        at = end + 1;
    }
    c.nodes = CameraConfig::Nodes::range;
    c.node_x_min = r[0];
    c.node_x_max = r[1];
    c.node_y_min = r[2];
    c.node_y_max = r[3];
    return true;
}

}  // namespace

bool camera_zone_offset(const std::string& zone, long* local_minus_utc)
{
    std::size_t i = 0;
    while (i < zone.size() && std::isalpha(static_cast<unsigned char>(zone[i])))
        ++i;
    if (i == 0 || i == zone.size())
        return false;
    int sign = 1;
    if (zone[i] == '+' || zone[i] == '-')
        sign = zone[i++] == '-' ? -1 : 1;
    long hours = 0, minutes = 0;
    const std::size_t colon = zone.find(':', i);
    if (!to_int(zone.substr(i, colon == std::string::npos ? std::string::npos : colon - i), &hours) || hours < 0 ||
        hours > 24)
        return false;
    if (colon != std::string::npos && (!to_int(zone.substr(colon + 1), &minutes) || minutes < 0 || minutes > 59))
        return false;
    // POSIX counts west of Greenwich: CST-8 is eight hours ahead of UTC.
    if (local_minus_utc)
        *local_minus_utc = -sign * (hours * 3600 + minutes * 60);
    return true;
}

bool camera_config_is_switch(const std::string& key)
{
    return key == "silent" || key == "http500" || key == "garbage" || key == "huge" || key == "trickle" ||
           key == "no-discovery" || key == "no-white-balance" || key == "strict-nonce" || key == "time-auth" ||
           key == "utc-is-local";
}

bool camera_config_set(CameraConfig& c, const std::string& key, const std::string& value,
                       std::string* error)
{
    auto bad = [&](const char* what) {
        if (error)
            *error = "bad value for " + key + ": " + what;
        return false;
    };
    long n = 0;
    bool b = false;
    if (key == "address") c.address = value;
    else if (key == "port") { if (!to_int(value, &n) || n < 0 || n > 65535) return bad("port"); c.port = int(n); }
    else if (key == "http-port") { if (!to_int(value, &n) || n < 0 || n > 65535) return bad("port"); c.http_port = int(n); }
    else if (key == "port-file") c.port_file = value;
    else if (key == "user") c.user = value;
    else if (key == "password" || key == "pass") c.password = value;
    else if (key == "manufacturer") c.manufacturer = value;
    else if (key == "model") c.model = value;
    else if (key == "firmware") c.firmware = value;
    else if (key == "serial") c.serial = value;
    else if (key == "hardware") c.hardware = value;
    else if (key == "omit") {
        c.omit.clear();
        std::stringstream ss(value);
        std::string item;
        while (std::getline(ss, item, ','))
            if (!item.empty())
                c.omit.insert(item);
    }
    else if (key == "profile-token") c.profile_token = value;
    else if (key == "video-token") c.video_token = value;
    else if (key == "min-iris") c.min_iris = std::strtof(value.c_str(), nullptr);
    else if (key == "max-iris") c.max_iris = std::strtof(value.c_str(), nullptr);
    else if (key == "iris") c.iris = std::strtof(value.c_str(), nullptr);
    else if (key == "white-balance") { if (!to_bool(value, &b)) return bad("boolean"); c.white_balance = b; }
    else if (key == "no-white-balance") c.white_balance = false;
    else if (key == "ptz-speed") {
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(v > 0) || v > 1000)
            return bad("units per second");
        c.ptz_speed = v;
    }
    else if (key == "nodes") { if (!to_nodes(value, c)) return bad("XMIN:XMAX:YMIN:YMAX, none or fail"); }
    else if (key == "max-presets") { if (!to_int(value, &n) || n < 0 || n > 10000) return bad("count"); c.max_presets = int(n); }
    else if (key == "patterns") {
        c.patterns.clear();
        std::stringstream ss(value);
        std::string item;
        while (std::getline(ss, item, ','))
            if (!item.empty())
                c.patterns.push_back(item);
    }
    else if (key == "tours") { if (!to_int(value, &n) || n < 0 || n > 16) return bad("count 0 to 16"); c.tours = int(n); }
    else if (key == "max-tours") { if (!to_int(value, &n) || n < 0 || n > 16) return bad("count 0 to 16"); c.max_tours = int(n); }
    else if (key == "tour-suffix") c.tour_suffix = value;
    else if (key == "state-interval") { if (!to_int(value, &n) || n < 10 || n > 60000) return bad("milliseconds"); c.state_interval_ms = int(n); }
    else if (key == "discovery") { if (!to_bool(value, &b)) return bad("boolean"); c.discovery = b; }
    else if (key == "no-discovery") c.discovery = false;
    else if (key == "probe-answers") { if (!to_int(value, &n) || n < 0 || n > 100) return bad("count"); c.probe_answers = int(n); }
    else if (key == "probe-delay") { if (!to_int(value, &n) || n < 0) return bad("milliseconds"); c.probe_delay_ms = int(n); }
    else if (key == "probe-jitter") { if (!to_int(value, &n) || n < 0 || n > 60000) return bad("milliseconds"); c.probe_jitter_ms = int(n); }
    else if (key == "fleet") { if (!to_int(value, &n) || n < 1 || n > 250) return bad("count 1-250"); c.fleet = int(n); }
    else if (key == "probe-broken") { if (value != "truncated" && value != "garbage" && !value.empty()) return bad("truncated or garbage"); c.probe_broken = value; }
    else if (key == "second-xaddr") c.second_xaddr = value;
    else if (key == "xaddrs") c.xaddr_override = value;
    else if (key == "auth-window") { if (!to_int(value, &n) || n < 0) return bad("seconds"); c.auth_window = int(n); }
    else if (key == "strict-nonce") { if (!to_bool(value, &b)) return bad("boolean"); c.strict_nonce = b; }
    else if (key == "wsse") {
        if (value == "check") c.wsse = CameraConfig::Wsse::check;
        else if (value == "ignore") c.wsse = CameraConfig::Wsse::ignore;
        else if (value == "refuse-with-digest") c.wsse = CameraConfig::Wsse::refuse_with_digest;
        else return bad("check, ignore or refuse-with-digest");
    }
    else if (key == "http-auth") {
        if (value == "none" || value.empty()) c.http_auth = CameraConfig::HttpAuth::none;
        else if (value == "digest" || value == "md5") c.http_auth = CameraConfig::HttpAuth::digest_md5;
        else if (value == "sha256" || value == "sha-256") c.http_auth = CameraConfig::HttpAuth::digest_sha256;
        else if (value == "basic") c.http_auth = CameraConfig::HttpAuth::basic;
        else return bad("none, md5, sha256 or basic");
    }
    else if (key == "time-auth") { if (!to_bool(value, &b)) return bad("boolean"); c.time_auth = b; }
    else if (key == "time-zone") {
        if (!camera_zone_offset(value, nullptr)) return bad("a POSIX zone such as CST-8 or UTC0");
        c.time_zone = value;
    }
    else if (key == "utc-is-local") { if (!to_bool(value, &b)) return bad("boolean"); c.utc_is_local = b; }
    else if (key == "clock" || key == "clock-offset") { if (!to_int(value[0] == '+' ? value.substr(1) : value, &n)) return bad("seconds"); c.clock_offset = n; }
    else if (key == "delay") { if (!to_int(value, &n) || n < 0) return bad("milliseconds"); c.delay_ms = int(n); }
    else if (key == "silent") { if (!to_bool(value, &b)) return bad("boolean"); c.silent = b; }
    else if (key == "http500") { if (!to_bool(value, &b)) return bad("boolean"); c.http500 = b; }
    else if (key == "garbage") { if (!to_bool(value, &b)) return bad("boolean"); c.garbage = b; }
    else if (key == "huge") { if (!to_bool(value, &b)) return bad("boolean"); c.huge = b; }
    else if (key == "trickle") { if (!to_bool(value, &b)) return bad("boolean"); c.trickle = b; }
    else if (key == "stopped") { if (!to_bool(value, &b)) return bad("boolean"); c.stopped = b; }
    else if (key == "log") c.log_path = value;
    else if (key == "raw-dir") c.raw_dir = value;
    else if (key == "config") c.config_file = value;
    else {
        if (error)
            *error = "unknown setting: " + key;
        return false;
    }
    return true;
}

bool camera_config_load(CameraConfig& config, const std::string& path, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    return camera_config_read(config, in, error);
}

bool camera_config_read(CameraConfig& config, std::istream& in, std::string* error)
{
    std::string line;
    while (std::getline(in, line)) {
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        line.erase(0, start);
        auto eq = line.find('=');
        std::string key = line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (!camera_config_set(config, key, value, error))
            return false;
    }
    return true;
}

CameraConfig camera_config_from_args(int argc, char** argv)
{
    CameraConfig config;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "nk-camera: unexpected argument %s\n", arg.c_str());
            std::exit(2);
        }
        std::string key = arg.substr(2), value;
        auto eq = key.find('=');
        if (eq != std::string::npos) {
            value = key.substr(eq + 1);
            key.erase(eq);
        } else if (!camera_config_is_switch(key)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "nk-camera: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            value = argv[++i];
        }
        if (!camera_config_set(config, key, value, &error)) {
            std::fprintf(stderr, "nk-camera: %s\n", error.c_str());
            std::exit(2);
        }
        if (key == "config" && !camera_config_load(config, value, &error)) {
            std::fprintf(stderr, "nk-camera: %s\n", error.c_str());
            std::exit(2);
        }
    }
    return config;
}
