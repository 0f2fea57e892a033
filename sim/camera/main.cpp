// nk-camera: a simulated ONVIF camera for the bench and the tests.
//
//   nk-camera --address 192.168.1.20 --port 8080 --user admin --password admin
//             --manufacturer ONVIF-IPNC --log requests.jsonl [--config FILE] ...
//
// Serves the device, media, PTZ, imaging and extension services on the
// ONVIF port and on port 80 (--http-port, 0 for none), answers WS-Discovery
// probes (--no-discovery to turn off), checks every UsernameToken, and logs
// one JSON line per request. SIGHUP re-reads the --config file and then
// copies the text it applied to FILE.applied. See docs/camera.md for every
// setting.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/camera/camera.h"
#include "sim/camera/camera_ptz.h"

namespace {

// Tells whoever changed the file that its text is in force: the text is
// copied to FILE.applied (whole, by a rename).
void confirm_applied(const std::string& config_file, const std::string& text)
{
    const std::string done = config_file + ".applied";
    {
        std::ofstream out(done + ".tmp", std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename((done + ".tmp").c_str(), done.c_str());
}

bool read_text(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // SIGHUP is only ever taken by the reload loop's sigwait: blocked here,
    // before any thread starts (threads inherit the mask), it neither ends a
    // camera that is still starting nor gets lost while a reload runs.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hup, nullptr);
    const CameraConfig base = camera_config_from_args(argc, argv);
    camera_settings_replace(base);
    ptz_init(base.ptz_speed, base.iris);
    ptz_with([&](PtzState& s, double) {
        for (int i = 0; i < base.tours; ++i)
            ptz_create_tour(s, base.tour_suffix);
        return 0;
    });

    int bound = 0;
    if (!camera_http_start(base.port, &bound))
        return 1;
    CameraConfig config = base;
    config.port = bound;
    camera_settings_replace(config);
    auto open_second_port = [&] {
        return base.http_port == 0 || base.http_port == bound || camera_http_start(base.http_port, nullptr);
    };
    if (!open_second_port())
        return 1;
    bool listening = true;
    if (base.stopped) {
        camera_http_stop_all();
        listening = false;
    }
    if (base.discovery && !camera_discovery_start())
        return 1;
    if (!base.port_file.empty()) {
        std::string tmp = base.port_file + ".tmp";
        { std::ofstream(tmp) << bound << "\n"; }
        std::rename(tmp.c_str(), base.port_file.c_str());
    }
    ptz_ticker_start(base.state_interval_ms);
    std::printf("nk-camera: %s:%d ready\n", base.address.c_str(), bound);
    std::fflush(stdout);

    for (;;) {
        int sig = 0;
        if (sigwait(&hup, &sig) != 0)
            continue;
        CameraConfig next = base;
        std::string error;
        // The text is read once: what is confirmed is what was applied.
        std::string text;
        if (!base.config_file.empty()) {
            std::istringstream in;
            if (!read_text(base.config_file, &text))
                error = "cannot read " + base.config_file;
            else
                in.str(text);
            if (!error.empty() || !camera_config_read(next, in, &error)) {
                std::fprintf(stderr, "nk-camera: %s\n", error.c_str());
                continue;
            }
        }
        // The sockets stay where they are.
        next.address = base.address;
        next.port = bound;
        camera_settings_replace(next);
        ptz_set_speed(next.ptz_speed);
        if (next.stopped && listening) {
            camera_http_stop_all();
            listening = false;
        } else if (!next.stopped && !listening) {
            listening = camera_http_start(bound, nullptr) && open_second_port();
        }
        std::printf("nk-camera: settings reloaded%s\n", listening ? "" : ", ports closed");
        std::fflush(stdout);
        if (!base.config_file.empty())
            confirm_applied(base.config_file, text);
    }
}
