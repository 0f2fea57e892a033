#include "lan/arp_frame.h"

#include <arpa/inet.h>

#include <cstring>

void build_arp_frame(ArpFrame* frame, const uint8_t own_mac[6], const uint8_t own_ip[4],
                     const uint8_t target_ip[4])
{
    std::memset(frame, 0, sizeof *frame);
    std::memset(frame->eth_dest, 0xff, 6);
    std::memcpy(frame->eth_source, own_mac, 6);
    frame->eth_type = htons(0x0806);
    frame->hw_type = htons(1);
    frame->proto_type = htons(0x0800);
    frame->hw_len = 6;
    frame->proto_len = 4;
    frame->operation = htons(1);
    std::memcpy(frame->sender_mac, own_mac, 6);
    std::memcpy(frame->sender_ip, own_ip, 4);
    std::memset(frame->target_mac, 0xff, 6);
    std::memcpy(frame->target_ip, target_ip, 4);
}
