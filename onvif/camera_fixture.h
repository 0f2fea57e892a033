// Test helper: runs nk-camera as a child process and reads its request log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TestCamera {
    pid_t pid = -1;
    int port = 0;
    std::string dir;       // scratch folder: log, raw bodies, port file
    std::string log_path;
    std::string raw_dir;
};

// Starts nk-camera on 127.0.0.1 with an ephemeral ONVIF port, no port 80
// and no discovery, plus `args`. Waits until it listens. `netns_path` (a
// /proc/PID/ns/net or /run/netns path) runs it inside that namespace.
bool test_camera_start(TestCamera& cam, const std::vector<std::string>& args,
                       const std::string& netns_path = "", bool local = true);
void test_camera_stop(TestCamera& cam);
// The request log, one JSON text per line.
std::vector<std::string> test_camera_log(const TestCamera& cam);
// The logged requests of `operation`, in order.
std::vector<nlohmann::json> test_camera_requests(const TestCamera& cam, const std::string& operation);
// The raw requests saved so far, in order (file contents).
std::vector<std::string> test_camera_raw(const TestCamera& cam);
// The files of the raw requests saved so far, in arrival order.
std::vector<std::filesystem::path> test_camera_raw_files(const TestCamera& cam);
// A whole file's bytes ("" when it cannot be read).
std::string test_read_file(const std::filesystem::path& path);
// Fills a camera record for 127.0.0.1.
struct CameraEntry;
void test_camera_entry(CameraEntry& entry, const TestCamera& cam, const char* user, const char* password);
