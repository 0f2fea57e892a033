// The ARP announce frame: a 60-byte Ethernet broadcast ARP request.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ArpFrame {
    uint8_t eth_dest[6];   // ff:ff:ff:ff:ff:ff
    uint8_t eth_source[6]; // own MAC
    uint16_t eth_type;     // 0x0806, network order
    uint16_t hw_type;      // 1 Ethernet
    uint16_t proto_type;   // 0x0800 IPv4
    uint8_t hw_len;        // 6
    uint8_t proto_len;     // 4
    uint16_t operation;    // 1 request
    uint8_t sender_mac[6];
    uint8_t sender_ip[4];
    uint8_t target_mac[6]; // ff:ff:ff:ff:ff:ff
    uint8_t target_ip[4];
    uint8_t padding[18];   // zero
};
#pragma pack(pop)

static_assert(sizeof(ArpFrame) == 60, "the ARP announce frame is 60 bytes");
static_assert(offsetof(ArpFrame, eth_type) == 12);
static_assert(offsetof(ArpFrame, hw_type) == 14);
static_assert(offsetof(ArpFrame, proto_type) == 16);
static_assert(offsetof(ArpFrame, hw_len) == 18);
static_assert(offsetof(ArpFrame, operation) == 20);
static_assert(offsetof(ArpFrame, sender_mac) == 22);
static_assert(offsetof(ArpFrame, sender_ip) == 28);
static_assert(offsetof(ArpFrame, target_mac) == 32);
static_assert(offsetof(ArpFrame, target_ip) == 38);
static_assert(offsetof(ArpFrame, padding) == 42);

// Fills the frame announcing `own_ip` (network order bytes) from `own_mac`
// to `target_ip`.
void build_arp_frame(ArpFrame* frame, const uint8_t own_mac[6], const uint8_t own_ip[4],
                     const uint8_t target_ip[4]);
