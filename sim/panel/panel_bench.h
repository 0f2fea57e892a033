// The panel on the running bench: hooks that reach the bench's keyboards.
#pragma once

#include <string>
#include <vector>

#include "sim/panel/panel_server.h"

// Hooks for the keyboards of the running bench (sim/bench/bench.h).
PanelKeyboardHooks panel_bench_hooks();

// Starts the panel for every keyboard of the running bench on
// 127.0.0.1:`port` (0: any free port). Returns false with panel_error().
bool panel_start_on_bench(int port, const std::vector<PanelCamera>& cameras = {});
