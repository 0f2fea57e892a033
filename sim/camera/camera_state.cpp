#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "sim/camera/camera.h"

namespace {

std::mutex g_mutex;
CameraConfig g_config;
std::atomic<unsigned> g_raw_seq{0};

void append_line(const std::string& line);

}  // namespace

std::string camera_json_escape(const std::string& s)
{
    std::string out;
    out.reserve(s.size() + 2);
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

namespace {

std::string now_text()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return std::to_string(tv.tv_sec) + "." + std::to_string(tv.tv_usec / 1000 + 1000).substr(1);
}

void append_line(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_config.log_path.empty())
        return;
    if (FILE* f = std::fopen(g_config.log_path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace

CameraConfig camera_settings()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_config;
}

void camera_settings_replace(const CameraConfig& config)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_config = config;
}

void camera_log(const std::string& operation, const CameraArgs& args, const std::string& auth,
                const std::string& state, int port, const std::string& raw, const std::string& http)
{
    std::string line = "{\"time\":" + now_text();
    if (port != 0)
        line += ",\"port\":" + std::to_string(port);
    line += ",\"operation\":\"" +
                       camera_json_escape(operation) + "\",\"args\":{";
    bool first = true;
    for (const auto& [key, value] : args) {
        if (!first)
            line += ",";
        first = false;
        line += "\"" + camera_json_escape(key) + "\":\"" + camera_json_escape(value) + "\"";
    }
    line += "},\"auth\":\"" + camera_json_escape(auth) + "\"";
    if (!http.empty())
        line += ",\"http\":\"" + camera_json_escape(http) + "\"";
    if (!state.empty())
        line += ",\"state\":" + state;
    if (!raw.empty())
        line += ",\"raw\":\"" + camera_json_escape(raw) + "\"";
    append_line(line + "}\n");
}

void camera_log_state(const std::string& state)
{
    append_line("{\"time\":" + now_text() + ",\"state\":" + state + "}\n");
}

std::string camera_save_raw(const std::string& operation, const std::string& bytes)
{
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        dir = g_config.raw_dir;
    }
    if (dir.empty())
        return std::string();
    ::mkdir(dir.c_str(), 0755);
    char number[16];
    std::snprintf(number, sizeof number, "%06u-", ++g_raw_seq);
    const std::string name = number + operation + ".txt";
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    if (!f)
        return std::string();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written ? name : std::string();
}
