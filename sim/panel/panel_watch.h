// The panel's watcher threads: one per keyboard (its control socket, its
// life on the bench, its diagnostic output) and one for the cameras' logs.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "sim/panel/panel_events.h"
#include "sim/panel/panel_server.h"

// How often the keyboard's visible state is read; right after input from
// the page it is read faster for a while so the answer shows at once.
constexpr std::chrono::milliseconds kPollIdle {20};
constexpr std::chrono::milliseconds kPollBusy {3};
constexpr std::chrono::milliseconds kBusyAfterInput {400};

struct KeyboardWatch {
    int keyboard = 1;
    PanelKeyboardHooks hooks;
    EventHub* hub = nullptr;
    const std::atomic<bool>* stop = nullptr;
    // steady_clock ticks until which the fast poll runs
    std::atomic<long long> busy_until {0};
    // set when the cable was switched: report the status at once
    std::atomic<bool> status_due {false};
};

// Thread body; returns when *stop is set.
void keyboard_watch_run(KeyboardWatch& watch);
// Input was sent to the keyboard: poll fast for a while.
void keyboard_watch_input(KeyboardWatch& watch);

struct CameraWatch {
    EventHub* hub = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::mutex lock;
    std::vector<PanelCamera> cameras;  // appended by panel_add_camera
    std::function<std::vector<PanelCamera>()> camera_list;  // may be empty
};

void camera_watch_run(CameraWatch& watch);

// The camera the keyboard keeps as its current one ("ADDRESS:PORT", the
// CurrentDeviceIP and CurrentDevicePort it saves on every successful
// connection), read from its settings under `root`; empty if none is saved.
std::string keyboard_current_camera(const std::string& root);

// The status event's phase from what is known about the keyboard process.
//   running: its control socket answers; stopping: the process that answered
//   still exists but no longer answers; starting: a new process runs but
//   does not answer yet; rebooting: it ended with the reboot status and the
//   bench starts it again; stopped: it ended otherwise; down: nothing known.
// `answered_pid` is the process that answered last (0 if none did).
std::string keyboard_phase(bool answers, long pid, int last_status, long answered_pid);
