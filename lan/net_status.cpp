#include "lan/net_status.h"

std::atomic<int> g_net_status{0};
std::atomic<int> g_eth0_plug_state{0};
std::atomic<int> g_cur_adapter_type{0};
