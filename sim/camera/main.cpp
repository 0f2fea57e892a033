// nk-camera: a simulated ONVIF camera for the bench and the tests.
//
//   nk-camera --address 192.168.1.20 --port 8080 --user admin --password admin
//             --manufacturer ONVIF-IPNC --log requests.jsonl [--config FILE] ...
//
// Serves the device, media, PTZ, imaging and extension services on the
// ONVIF port and on port 80 (--http-port, 0 for none), answers WS-Discovery
// probes (--no-discovery to turn off), checks every UsernameToken, and logs
// one JSON line per request. SIGHUP re-reads the --config file. See
// docs/camera.md for every setting.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/camera/camera.h"
#include "sim/camera/camera_ptz.h"

namespace {

volatile std::sig_atomic_t g_reload = 0;
void on_hup(int) { g_reload = 1; }

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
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

    struct sigaction sa = {};
    sa.sa_handler = on_hup;
    sigaction(SIGHUP, &sa, nullptr);
    for (;;) {
        pause();
        if (g_reload) {
            g_reload = 0;
            CameraConfig next = base;
            std::string error;
            if (!base.config_file.empty() && !camera_config_load(next, base.config_file, &error)) {
                std::fprintf(stderr, "nk-camera: %s\n", error.c_str());
                continue;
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
        }
    }
}
