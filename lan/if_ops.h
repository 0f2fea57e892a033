// Interface and default-route operations by direct socket ioctls, and the
// cable state by the ethtool link query.
#pragma once

#include <cstdint>
#include <string>

// False (with one line saying why) where the platform forbids network
// changes: every change below, the ARP announce and the DHCP client ask it.
bool lan_changes_allowed();

// Sets the address (SIOCSIFADDR), netmask (SIOCSIFNETMASK) or broadcast
// address (SIOCSIFBRDADDR) of `ifname` from a dotted quad. 0 or -1.
int if_set_data(const char* ifname, unsigned long request, const char* address);
// Sets or clears IFF_UP on the interface (what "ifconfig IF up|down" does).
int if_set_up(const char* ifname, bool up);
// True if the interface is up (IFF_UP).
bool if_is_up(const char* ifname);
// Sets the hardware address (the interface must be down). 0 or -1.
int if_set_hwaddr(const char* ifname, const uint8_t mac[6]);
// Reads the hardware address (SIOCGIFHWADDR). 0 or -1.
int if_get_hwaddr(const char* ifname, uint8_t mac[6]);

// The gateway of the current default route as dotted text, or an empty
// string when there is none (or /proc/net/route cannot be read).
std::string get_default_gw();
// Adds a default route through `gateway` without touching an existing one
// (what "route add default gw GW" does): 0 added, -1 refused by the kernel,
// -2 no socket to ask with (the command could not run).
int route_add_default(const char* gateway);
// Replaces the default route by one through `gateway`. 0 or -1.
int add_default_gw(const char* gateway);
// Deletes the default route. 0 or -1.
int del_default_gw();

// Cable state of an interface by ETHTOOL_GLINK: 1 up, 0 down, -1 error.
int get_netlink_status(const char* ifname);
