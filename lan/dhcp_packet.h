// DHCP messages (RFC 2131, options per RFC 2132): the fixed 548-byte layout,
// the options the client writes and reads, and the IPv4/UDP framing of the
// link-level socket. Everything here is a pure function of its inputs.
#pragma once

#include "lan/dhcp_client.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t DHCP_MAGIC = 0x63825363;
constexpr uint32_t DHCP_XID = 10; // the client's fixed transaction ID
constexpr size_t DHCP_OPTIONS_LEN = 308;
constexpr uint16_t DHCP_CLIENT_PORT = 68;
constexpr uint16_t DHCP_SERVER_PORT = 67;

enum DhcpMessageType : uint8_t {
    DHCPDISCOVER = 1,
    DHCPOFFER = 2,
    DHCPREQUEST = 3,
    DHCPDECLINE = 4,
    DHCPACK = 5,
    DHCPNAK = 6,
    DHCPRELEASE = 7,
};

enum DhcpOption : uint8_t {
    OPT_PAD = 0,
    OPT_SUBNET = 1,
    OPT_ROUTER = 3,
    OPT_DNS = 6,
    OPT_HOSTNAME = 12,
    OPT_DOMAIN = 15,
    OPT_ROOT_PATH = 17,
    OPT_BROADCAST = 28,
    OPT_NIS_DOMAIN = 40,
    OPT_NIS_SERVERS = 41,
    OPT_NTP = 42,
    OPT_REQUESTED_IP = 50,
    OPT_LEASE_TIME = 51,
    OPT_OVERLOAD = 52,
    OPT_MESSAGE_TYPE = 53,
    OPT_SERVER_ID = 54,
    OPT_PARAM_REQUEST = 55,
    OPT_VENDOR_CLASS = 60,
    OPT_CLIENT_ID = 61,
    OPT_END = 255,
};

#pragma pack(push, 1)
struct DhcpMessage {
    uint8_t op;
    uint8_t htype;
    uint8_t hlen;
    uint8_t hops;
    uint32_t xid;
    uint16_t secs;
    uint16_t flags;
    uint32_t ciaddr;
    uint32_t yiaddr;
    uint32_t siaddr;
    uint32_t giaddr;
    uint8_t chaddr[16];
    uint8_t sname[64];
    uint8_t file[128];
    uint32_t cookie;
    uint8_t options[DHCP_OPTIONS_LEN];
};
struct IpHeader {
    uint8_t version_ihl;
    uint8_t tos;
    uint16_t tot_len;
    uint16_t id;
    uint16_t frag_off;
    uint8_t ttl;
    uint8_t protocol;
    uint16_t check;
    uint32_t saddr;
    uint32_t daddr;
};
struct UdpHeader {
    uint16_t source;
    uint16_t dest;
    uint16_t len;
    uint16_t check;
};
struct UdpDhcpPacket {
    IpHeader ip;
    UdpHeader udp;
    DhcpMessage data;
};
#pragma pack(pop)

static_assert(sizeof(DhcpMessage) == 548, "BOOTP/DHCP message is 548 bytes");
static_assert(offsetof(DhcpMessage, xid) == 4);
static_assert(offsetof(DhcpMessage, ciaddr) == 12);
static_assert(offsetof(DhcpMessage, yiaddr) == 16);
static_assert(offsetof(DhcpMessage, chaddr) == 28);
static_assert(offsetof(DhcpMessage, sname) == 44);
static_assert(offsetof(DhcpMessage, file) == 108);
static_assert(offsetof(DhcpMessage, cookie) == 236);
static_assert(offsetof(DhcpMessage, options) == 240);
static_assert(sizeof(IpHeader) == 20);
static_assert(sizeof(UdpHeader) == 8);
static_assert(sizeof(UdpDhcpPacket) == 576, "the client's datagrams are 576 bytes");
static_assert(offsetof(UdpDhcpPacket, data) == 28);

// RFC 1071 one's-complement checksum of `len` bytes.
uint16_t inet_checksum(const void* data, size_t len);

// A new client message of `type` from `mac`, transaction `xid`, holding
// options 53, 61 (client identifier) and 60 (vendor class).
void init_client_message(DhcpMessage* msg, uint8_t type, const uint8_t mac[6], uint32_t xid);
// Appends an option before the end marker. False (and a log line) if it
// does not fit into the option field.
bool add_option(DhcpMessage* msg, uint8_t code, const uint8_t* data, uint8_t len);
// The DISCOVER (with option 50 when `requested_be` is nonzero) and the
// REQUEST (options 50 and 54); both end with the parameter request list.
void build_discover(DhcpMessage* msg, const uint8_t mac[6], uint32_t requested_be);
void build_request(DhcpMessage* msg, const uint8_t mac[6], uint32_t requested_be, uint32_t server_be);
// Frames a message as the IPv4/UDP broadcast datagram the client sends:
// 0.0.0.0:68 to 255.255.255.255:67, TTL 64, both checksums.
void frame_client_packet(UdpDhcpPacket* packet, const DhcpMessage& msg);

// An option's value inside a message; data is null when absent.
struct OptionValue {
    const uint8_t* data = nullptr;
    uint8_t len = 0;
};
// Finds an option in the option field and, as option 52 says, in the file
// and server-name fields. An option running past its field ends the search
// ("bogus packet, option fields too long.", level 3): the option is absent.
OptionValue get_option(const DhcpMessage& msg, uint8_t code);
// The message type (option 53), 0 if absent or malformed.
uint8_t message_type(const DhcpMessage& msg);
// A four-byte option (server identifier, lease time) in network order.
bool get_u32_option(const DhcpMessage& msg, uint8_t code, uint32_t* value_be);
// The lease time of an ACK in seconds (option 51, an unsigned 32-bit count:
// 0xffffffff is an infinite lease), or 3600 with the log line "No lease time
// with ACK, using 1 hour lease" when the option is absent.
uint32_t lease_seconds(const DhcpMessage& msg);

// What a datagram read from the link-level socket turned out to be.
enum class RawResult {
    ok,           // a well-formed UDP datagram to port 68; message filled
    not_for_us,   // not IPv4/UDP to port 68, or inconsistent: drop silently
    bad_checksum, // wrong IP header checksum: handled like a read error
    bogus,        // too short to be a DHCP message
    bad_magic,    // wrong magic cookie
};
// Checks an IPv4 datagram (no link header) as the raw listener receives it
// and copies its DHCP payload into `msg` (zero-filled beyond the payload).
// `udp_checksum_ready` is false when the kernel reports that the checksum
// has not been filled in yet (a datagram from this host that has not left
// it, e.g. over a veth pair); it is then not verified.
RawResult read_raw_packet(const uint8_t* buf, size_t len, DhcpMessage* msg, bool udp_checksum_ready = true);
// Checks a UDP payload as the kernel listener receives it.
RawResult read_udp_payload(const uint8_t* buf, size_t len, DhcpMessage* msg);

// Fills a lease record from a reply: the offered address, the subnet mask,
// the last router, and the DNS servers alternately in the two DNS fields.
void lease_from_message(const DhcpMessage& msg, DhcpLease* lease);
