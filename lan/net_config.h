// Interface addressing of eth0: the network bring-up thread, the wired
// bring-up used at start and on every cable plug-in, the read-back of the
// live values, the resolver file and the web server restart.
#pragma once

// The current interface address and MAC text (used by the ARP announce).
extern char g_net_ipaddr[16];
extern char g_net_mac[18];

// Thread body of the network bring-up: applies the stored configuration,
// reads the live values back and starts the link monitor. Returns null.
void* init_net_start(void* unused);
// DHCP handling at start, resolver file, web server restart. Returns 0.
int IPCAM_set_net_config();
// Resets the adapter type and runs the wired bring-up according to the link
// state. Returns the link state: 1 up, 0 down, -1 error.
int init_netwifi_module();
// The wired bring-up from g_netcfg_bak. 0, or -1 if the route could not be
// set.
int eth0_up_pro();
// Re-applies the last good configuration after a plug-in in DHCP mode.
int set_net_DHCP_reconfig();
// Reads the live address, netmask, MAC and DNS servers into the records.
// 0, or -1 if the listing could not be read or parsed.
int getNetinfo();
// Reads the MAC of eth0 into g_netcfg and derives the serial number.
// 0 if the MAC text has a colon, else -1.
int get_curmacaddr(int adapter_type);
// Restarts the web server on web_port. 0, -1 if it could not be stopped.
int httpdsvr_restart();
// Rewrites /etc/resolv.conf with up to two servers (null or empty: absent).
// -1 if both are absent or the file cannot be written.
int if_set_dns(const char* first, const char* second);

// Stops a running DHCP server program (udhcpd if installed, else dhcpd).
void stop_dhcp_server_program();
