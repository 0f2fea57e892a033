// Storage of the network configuration records.
#include "config/netcfg.h"

#include <sched.h>

#include <cstring>

NetConfig g_netcfg{};
NetConfig g_netcfg_bak{};

std::atomic_flag g_netcfg_busy = ATOMIC_FLAG_INIT;

NetcfgGuard::NetcfgGuard()
{
    while (g_netcfg_busy.test_and_set(std::memory_order_acquire))
        sched_yield();
}

NetcfgGuard::~NetcfgGuard() { g_netcfg_busy.clear(std::memory_order_release); }

void netcfg_own_address(char (&out)[sizeof(NetConfig::ipcamIP) + 1])
{
    NetcfgGuard guard;
    std::memcpy(out, g_netcfg.ipcamIP, sizeof g_netcfg.ipcamIP);
    out[sizeof g_netcfg.ipcamIP] = '\0';
}

uint8_t netcfg_conn_mod()
{
    NetcfgGuard guard;
    return g_netcfg.conn_mod;
}
