// Storage of the network configuration records.
#include "config/netcfg.h"

NetConfig g_netcfg{};
NetConfig g_netcfg_bak{};
