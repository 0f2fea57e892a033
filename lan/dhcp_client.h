// The DHCP client: one conversation on eth0 at start, returning as soon as
// the first lease is bound. The lease is applied to the interface directly.
#pragma once

#include <string>

// What a lease gave; an empty text means the reply did not carry it.
struct DhcpLease {
    std::string ip;
    std::string mask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
};

// Runs the conversation on the interface of `adapter_type` (only eth0).
// Returns 0 with `lease` filled when a lease was bound, 1 on failure.
int dhcp_connect(DhcpLease* lease, int adapter_type);
