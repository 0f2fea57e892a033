#include "lan/dhcp_packet.h"

#include "lan/addr_check.h"
#include "lan/dhcp_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// Offset of the end marker in the option field; -1 if there is none.
int end_option(const uint8_t* field, size_t len)
{
    size_t i = 0;
    while (i < len) {
        if (field[i] == OPT_END)
            return static_cast<int>(i);
        if (field[i] == OPT_PAD) {
            ++i;
            continue;
        }
        if (i + 1 >= len)
            return -1;
        i += 2u + field[i + 1];
    }
    return -1;
}

enum class Scan { found, absent, bogus };

// Looks for `code` in one option field.
Scan scan_field(const uint8_t* field, size_t len, uint8_t code, OptionValue* out)
{
    size_t i = 0;
    while (i < len) {
        const uint8_t c = field[i];
        if (c == OPT_PAD) {
            ++i;
            continue;
        }
        if (c == OPT_END)
            return Scan::absent;
        if (i + 1 >= len || i + 2u + field[i + 1] > len)
            return Scan::bogus;
        if (c == code) {
            out->data = field + i + 2;
            out->len = field[i + 1];
            return Scan::found;
        }
        i += 2u + field[i + 1];
    }
    return Scan::absent;
}

bool valid_udp_checksum(const IpHeader& ip, const uint8_t* udp, size_t udp_len)
{
    // Pseudo-header: source, destination, zero, protocol, UDP length.
    uint8_t buf[12 + 1500];
    if (udp_len > 1500)
        return false;
    std::memcpy(buf, &ip.saddr, 4);
    std::memcpy(buf + 4, &ip.daddr, 4);
    buf[8] = 0;
    buf[9] = IPPROTO_UDP;
    const uint16_t l = htons(static_cast<uint16_t>(udp_len));
    std::memcpy(buf + 10, &l, 2);
    std::memcpy(buf + 12, udp, udp_len);
    return inet_checksum(buf, 12 + udp_len) == 0;
}

RawResult copy_payload(const uint8_t* payload, size_t len, DhcpMessage* msg)
{
    std::memset(msg, 0, sizeof *msg);
    if (len < offsetof(DhcpMessage, options)) {
        dhcp_log(LOG_LVL_ERR, "received bogus message, ignoring");
        return RawResult::bogus;
    }
    std::memcpy(msg, payload, len < sizeof *msg ? len : sizeof *msg);
    if (ntohl(msg->cookie) != DHCP_MAGIC) {
        dhcp_log(LOG_LVL_ERR, "received bogus message (bad magic) -- ignoring");
        return RawResult::bad_magic;
    }
    return RawResult::ok;
}

} // namespace

uint16_t inet_checksum(const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    while (len > 1) {
        sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
        p += 2;
        len -= 2;
    }
    if (len == 1)
        sum += static_cast<uint32_t>(p[0] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum & 0xffff));
}

bool add_option(DhcpMessage* msg, uint8_t code, const uint8_t* data, uint8_t len)
{
    const int end = end_option(msg->options, DHCP_OPTIONS_LEN);
    // The option, its code and length byte, and the end marker after it.
    if (end < 0 || static_cast<size_t>(end) + 2u + len + 1u > DHCP_OPTIONS_LEN) {
        dhcp_log(LOG_LVL_ERR, "Option 0x%02x did not fit into the packet!", code);
        return false;
    }
    uint8_t* p = msg->options + end;
    p[0] = code;
    p[1] = len;
    std::memcpy(p + 2, data, len);
    p[2 + len] = OPT_END;
    return true;
}

void init_client_message(DhcpMessage* msg, uint8_t type, const uint8_t mac[6], uint32_t xid)
{
    std::memset(msg, 0, sizeof *msg);
    msg->op = 1; // BOOTREQUEST
    msg->htype = 1;
    msg->hlen = 6;
    msg->xid = htonl(xid);
    msg->cookie = htonl(DHCP_MAGIC);
    std::memcpy(msg->chaddr, mac, 6);
    msg->options[0] = OPT_END;
    add_option(msg, OPT_MESSAGE_TYPE, &type, 1);

    uint8_t client_id[7] = {1};
    std::memcpy(client_id + 1, mac, 6);
    add_option(msg, OPT_CLIENT_ID, client_id, sizeof client_id);

    static const char vendor_class[13] = "brivane0.0.1"; // 12 characters and a zero byte
    add_option(msg, OPT_VENDOR_CLASS, reinterpret_cast<const uint8_t*>(vendor_class), sizeof vendor_class);
}

namespace {

void add_parameter_request(DhcpMessage* msg)
{
    static const uint8_t wanted[] = {OPT_SUBNET, OPT_ROUTER, OPT_DNS, OPT_HOSTNAME, OPT_DOMAIN,
                                     OPT_ROOT_PATH, OPT_BROADCAST, OPT_NIS_DOMAIN, OPT_NIS_SERVERS, OPT_NTP};
    add_option(msg, OPT_PARAM_REQUEST, wanted, sizeof wanted);
}

} // namespace

void build_discover(DhcpMessage* msg, const uint8_t mac[6], uint32_t requested_be)
{
    init_client_message(msg, DHCPDISCOVER, mac, DHCP_XID);
    if (requested_be != 0)
        add_option(msg, OPT_REQUESTED_IP, reinterpret_cast<const uint8_t*>(&requested_be), 4);
    add_parameter_request(msg);
}

void build_request(DhcpMessage* msg, const uint8_t mac[6], uint32_t requested_be, uint32_t server_be)
{
    init_client_message(msg, DHCPREQUEST, mac, DHCP_XID);
    add_option(msg, OPT_REQUESTED_IP, reinterpret_cast<const uint8_t*>(&requested_be), 4);
    add_option(msg, OPT_SERVER_ID, reinterpret_cast<const uint8_t*>(&server_be), 4);
    add_parameter_request(msg);
}

void frame_client_packet(UdpDhcpPacket* packet, const DhcpMessage& msg)
{
    std::memset(packet, 0, sizeof *packet);
    packet->data = msg;
    // The UDP checksum covers a pseudo-header made of the IP header's
    // address fields, the protocol and the UDP length, laid in place first.
    packet->ip.protocol = IPPROTO_UDP;
    packet->ip.saddr = htonl(INADDR_ANY);
    packet->ip.daddr = htonl(INADDR_BROADCAST);
    packet->ip.tot_len = htons(sizeof(UdpHeader) + sizeof(DhcpMessage)); // pseudo-header length
    packet->udp.source = htons(DHCP_CLIENT_PORT);
    packet->udp.dest = htons(DHCP_SERVER_PORT);
    packet->udp.len = htons(sizeof(UdpHeader) + sizeof(DhcpMessage));
    packet->udp.check = inet_checksum(packet, sizeof *packet);

    packet->ip.tot_len = htons(sizeof *packet);
    packet->ip.version_ihl = 0x45;
    packet->ip.ttl = 64;
    packet->ip.check = inet_checksum(&packet->ip, sizeof packet->ip);
}

OptionValue get_option(const DhcpMessage& msg, uint8_t code)
{
    OptionValue v;
    Scan s = scan_field(msg.options, DHCP_OPTIONS_LEN, code, &v);
    if (s == Scan::absent && code != OPT_OVERLOAD) {
        OptionValue overload;
        if (scan_field(msg.options, DHCP_OPTIONS_LEN, OPT_OVERLOAD, &overload) == Scan::found &&
            overload.len == 1) {
            if ((overload.data[0] & 1) != 0)
                s = scan_field(msg.file, sizeof msg.file, code, &v);
            if (s == Scan::absent && (overload.data[0] & 2) != 0)
                s = scan_field(msg.sname, sizeof msg.sname, code, &v);
        }
    }
    if (s == Scan::bogus) {
        dhcp_log(LOG_LVL_WARNING, "bogus packet, option fields too long.");
        return OptionValue {};
    }
    return s == Scan::found ? v : OptionValue {};
}

uint8_t message_type(const DhcpMessage& msg)
{
    const OptionValue v = get_option(msg, OPT_MESSAGE_TYPE);
    return (v.data != nullptr && v.len == 1) ? v.data[0] : 0;
}

bool get_u32_option(const DhcpMessage& msg, uint8_t code, uint32_t* value_be)
{
    const OptionValue v = get_option(msg, code);
    if (v.data == nullptr || v.len != 4)
        return false;
    std::memcpy(value_be, v.data, 4);
    return true;
}

uint32_t lease_seconds(const DhcpMessage& msg)
{
    uint32_t lease_be = 0;
    if (get_u32_option(msg, OPT_LEASE_TIME, &lease_be))
        return ntohl(lease_be);
    dhcp_log(LOG_LVL_ERR, "No lease time with ACK, using 1 hour lease");
    return 3600;
}

RawResult read_raw_packet(const uint8_t* buf, size_t len, DhcpMessage* msg, bool udp_checksum_ready)
{
    if (len < sizeof(IpHeader) + sizeof(UdpHeader) || len > sizeof(UdpDhcpPacket) + 1500)
        return RawResult::not_for_us;
    IpHeader ip;
    UdpHeader udp;
    std::memcpy(&ip, buf, sizeof ip);
    std::memcpy(&udp, buf + sizeof ip, sizeof udp);
    const size_t tot_len = ntohs(ip.tot_len);
    const size_t udp_len = ntohs(udp.len);
    if (ip.version_ihl != 0x45 || ip.protocol != IPPROTO_UDP || ntohs(udp.dest) != DHCP_CLIENT_PORT)
        return RawResult::not_for_us;
    if (tot_len > sizeof(UdpDhcpPacket) || tot_len > len || udp_len != tot_len - sizeof ip ||
        udp_len < sizeof udp)
        return RawResult::not_for_us;
    if (inet_checksum(buf, sizeof ip) != 0)
        return RawResult::bad_checksum;
    if (udp_checksum_ready && udp.check != 0 && !valid_udp_checksum(ip, buf + sizeof ip, udp_len))
        return RawResult::not_for_us;
    return copy_payload(buf + sizeof ip + sizeof udp, udp_len - sizeof udp, msg);
}

RawResult read_udp_payload(const uint8_t* buf, size_t len, DhcpMessage* msg)
{
    return copy_payload(buf, len, msg);
}

void lease_from_message(const DhcpMessage& msg, DhcpLease* lease)
{
    *lease = DhcpLease {};
    char text[16];
    format_ipv4(msg.yiaddr, text);
    lease->ip = text;

    uint32_t mask;
    if (get_u32_option(msg, OPT_SUBNET, &mask)) {
        format_ipv4(mask, text);
        lease->mask = text;
    }
    const OptionValue routers = get_option(msg, OPT_ROUTER);
    if (routers.data != nullptr && routers.len >= 4 && routers.len % 4 == 0) {
        uint32_t last;
        std::memcpy(&last, routers.data + routers.len - 4, 4);
        format_ipv4(last, text);
        lease->gateway = text;
    }
    const OptionValue dns = get_option(msg, OPT_DNS);
    if (dns.data != nullptr && dns.len >= 4 && dns.len % 4 == 0) {
        for (int i = 0; i < dns.len / 4; ++i) {
            uint32_t a;
            std::memcpy(&a, dns.data + 4 * i, 4);
            format_ipv4(a, text);
            (i % 2 == 0 ? lease->dns1 : lease->dns2) = text;
        }
    }
}
