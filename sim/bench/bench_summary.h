// The lines nk-bench prints once everything is up: the cameras with their
// accounts, the keyboards with their addresses and logs, the panel's
// address and how to stop. The firmware's own output goes to the keyboard
// logs (and the panel page), not here, unless asked for.
#pragma once

#include <string>
#include <vector>

#include "sim/bench/cameras.h"

struct BenchSummaryKeyboard {
    int number = 1;
    std::string address;  // eth0's IPv4 address; empty: none yet
    std::string log_path;
};

struct BenchSummary {
    std::vector<BenchCameraInfo> cameras;
    std::vector<BenchSummaryKeyboard> keyboards;
    std::string panel_url;  // empty: no panel
    bool following = false; // the firmware's output is followed on the terminal
};

std::string bench_summary_text(const BenchSummary& summary);

// eth0's IPv4 address in keyboard i's namespace ("192.168.1.142"), empty if
// it has none.
std::string keyboard_address(int i);
