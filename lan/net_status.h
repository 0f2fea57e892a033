// Network status words shared by the network bring-up, the link monitor and
// the panel threads.
#pragma once

#include <atomic>

// 1 when the network is usable, 0 otherwise.
extern std::atomic<int> g_net_status;
// Cable state of eth0 as last seen by the link monitor.
extern std::atomic<int> g_eth0_plug_state;
// Adapter in use (0: wired).
extern std::atomic<int> g_cur_adapter_type;
