// Loading and saving the system configuration records.
#pragma once

#include <cstddef>

// Loads every settings file into g_equinfo, g_netcfg, g_netcfg_bak,
// g_name_record, SystemPara and OnvifServerPara. Returns 1.
int Tavrel_config();

// Writes one group of settings back and returns 0:
//   0  equinfo_conf: serverName, camDesc
//   1  net_conf and mddns: the network settings
//  18  netkeyboard_conf: keyboard settings and the current camera
// Any other selector writes nothing (it still takes the saving flag).
int save_config_tofile(int selector);

// Saving selectors.
enum : int {
    SAVE_EQUINFO = 0,
    SAVE_NETWORK = 1,
    SAVE_KEYBOARD = 18,
};

// Writes new network settings: the network group, then SystemPara.NetMode
// = `net_mode` (0 static, 1 DHCP; it mirrors conn_mod) and the keyboard
// group. The caller has put the new values into g_netcfg.
void save_network_settings(int net_mode);

// Copies the first word of /web/html/version_conf into `destination` and
// returns 0; "00000000" and -1 when the file cannot be opened.
int get_versionofclient(char* destination, size_t size);

template <size_t N>
inline int get_versionofclient(char (&destination)[N])
{
    return get_versionofclient(destination, N);
}
