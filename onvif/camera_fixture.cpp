#include "onvif/camera_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/system_para.h"

namespace fs = std::filesystem;

bool test_camera_start(TestCamera& cam, const std::vector<std::string>& args, const std::string& netns_path,
                       bool local)
{
    char tmpl[] = "/tmp/nk-camera-test-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    cam.dir = tmpl;
    cam.log_path = cam.dir + "/requests.jsonl";
    cam.raw_dir = cam.dir + "/raw";
    const std::string port_file = cam.dir + "/port";

    std::vector<std::string> argv = {NK_CAMERA_EXE, "--log", cam.log_path, "--raw-dir", cam.raw_dir,
                                     "--port-file", port_file};
    if (local) {
        for (const char* a : {"--address", "127.0.0.1", "--port", "0", "--http-port", "0", "--discovery", "0"})
            argv.push_back(a);
    }
    argv.insert(argv.end(), args.begin(), args.end());

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (!netns_path.empty()) {
            int fd = open(netns_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                _exit(126);
        }
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDOUT_FILENO);
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    cam.pid = pid;
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(port_file);
        if (in >> cam.port && cam.port > 0)
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            cam.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void test_camera_stop(TestCamera& cam)
{
    if (cam.pid > 0) {
        kill(cam.pid, SIGKILL);
        waitpid(cam.pid, nullptr, 0);
        cam.pid = -1;
    }
    if (!cam.dir.empty()) {
        std::error_code ec;
        fs::remove_all(cam.dir, ec);
        cam.dir.clear();
    }
}

std::vector<std::string> test_camera_log(const TestCamera& cam)
{
    std::vector<std::string> lines;
    std::ifstream in(cam.log_path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> test_camera_requests(const TestCamera& cam, const std::string& operation)
{
    std::vector<nlohmann::json> out;
    for (const std::string& line : test_camera_log(cam)) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("operation", "") == operation)
            out.push_back(j);
    }
    return out;
}

std::vector<std::string> test_camera_raw(const TestCamera& cam)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cam.raw_dir, ec))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> bodies;
    for (const auto& n : names) {
        std::ifstream in(n, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        bodies.push_back(ss.str());
    }
    return bodies;
}

void test_camera_entry(CameraEntry& entry, const TestCamera& cam, const char* user, const char* password)
{
    std::memset(&entry, 0, sizeof entry);
    std::strncpy(entry.address, "127.0.0.1", sizeof entry.address - 1);
    entry.port = cam.port;
    std::strncpy(entry.user, user, sizeof entry.user - 1);
    std::strncpy(entry.password, password, sizeof entry.password - 1);
}

std::vector<fs::path> test_camera_raw_files(const TestCamera& cam)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cam.raw_dir, ec))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string test_read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
