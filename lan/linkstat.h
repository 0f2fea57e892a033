// The link monitor: watches the cable of eth0 once a second, brings the
// interface up on the first plug-in and announces the address by ARP.
#pragma once

#include <atomic>

// Run flag of the monitor loop; set to 1 when the thread is created.
extern std::atomic<int> g_exit_linkstat_thread;

// Starts the monitor as a detached thread. 0, or -1 if it cannot start.
int init_linkstat_thread();
// The monitor's thread body.
void* thread_linkstat_pro(void* unused);
// Announces the address if eth0's link is up.
void update_arp();
// Sends the ARP announce to every other host of the own /24 subnet.
void send_update_arp(int adapter_type);
