#include "sim/panel/panel_bench.h"

#include "sim/bench/bench.h"
#include "sim/bench/cameras.h"

PanelKeyboardHooks panel_bench_hooks()
{
    PanelKeyboardHooks hooks;
    hooks.state_dir = keyboard_state_dir;
    hooks.root_dir = keyboard_root;
    hooks.log_path = keyboard_log_path;
    hooks.root = keyboard_root;
    hooks.pid = keyboard_pid;
    hooks.starts = keyboard_starts;
    hooks.last_status = keyboard_last_status;
    hooks.cable_plugged = cable_plugged;
    hooks.set_cable = cable;
    return hooks;
}

bool panel_start_on_bench(int port, const std::vector<PanelCamera>& cameras)
{
    PanelOptions options;
    options.port = port;
    options.keyboards = bench_keyboard_count();
    options.hooks = panel_bench_hooks();
    options.cameras = cameras;
    options.camera_list = [] {
        std::vector<PanelCamera> list;
        for (const BenchCameraInfo& c : camera_infos()) {
            const std::string log = camera_log_path(c.name);
            const std::string dir = log.substr(0, log.find_last_of('/') + 1);
            list.push_back({c.name, c.address + ":" + std::to_string(c.port), log, dir + "raw", c.user,
                            c.password, c.manufacturer, c.model, c.clock_offset, c.auth_mode});
        }
        return list;
    };
    return panel_start(options);
}
