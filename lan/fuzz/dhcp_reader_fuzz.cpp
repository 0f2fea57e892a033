// Fuzz target: the DHCP reply reader. The input is taken both as a datagram
// from the raw listener and as a message from the kernel listener; whatever
// passes is read out the way the client reads replies.
#include "lan/dhcp_packet.h"

#include <cstddef>
#include <cstdint>

namespace {

void read_out(const DhcpMessage& msg)
{
    (void)message_type(msg);
    uint32_t v;
    (void)get_u32_option(msg, OPT_SERVER_ID, &v);
    (void)get_u32_option(msg, OPT_LEASE_TIME, &v);
    DhcpLease lease;
    lease_from_message(msg, &lease);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DhcpMessage msg;
    // Checksums verified, and not (as for a datagram that never left the
    // host), so that mutated payloads reach the option reader too.
    if (read_raw_packet(data, size, &msg, true) == RawResult::ok)
        read_out(msg);
    if (read_raw_packet(data, size, &msg, false) == RawResult::ok)
        read_out(msg);
    if (read_udp_payload(data, size, &msg) == RawResult::ok)
        read_out(msg);
    return 0;
}
