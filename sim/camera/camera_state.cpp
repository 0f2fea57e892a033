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

std::string json_escape(const std::string& s)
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

void camera_log(const std::string& operation, const CameraArgs& args, const std::string& auth)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    std::string line = "{\"time\":" + std::to_string(tv.tv_sec) + "." +
                       std::to_string(tv.tv_usec / 1000 + 1000).substr(1) + ",\"operation\":\"" +
                       json_escape(operation) + "\",\"args\":{";
    bool first = true;
    for (const auto& [key, value] : args) {
        if (!first)
            line += ",";
        first = false;
        line += "\"" + json_escape(key) + "\":\"" + json_escape(value) + "\"";
    }
    line += "},\"auth\":\"" + json_escape(auth) + "\"}\n";

    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_config.log_path.empty())
        return;
    if (FILE* f = std::fopen(g_config.log_path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

void camera_save_raw(const std::string& operation, const std::string& bytes)
{
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        dir = g_config.raw_dir;
    }
    if (dir.empty())
        return;
    ::mkdir(dir.c_str(), 0755);
    char name[64];
    std::snprintf(name, sizeof name, "/%06u-", ++g_raw_seq);
    std::string path = dir + name + operation + ".txt";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}
