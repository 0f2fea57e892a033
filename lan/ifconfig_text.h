// Pure parsers for the texts the network code reads back: the interface
// listing in the classic ifconfig format ("inet addr:", "Bcast:", "Mask:",
// "HWaddr"), the resolver file and the kernel's IPv4 routing table. They
// never read past the text they are given.
#pragma once

#include <string>
#include <string_view>

// Result of reading the address and netmask of an interface listing.
enum class InetParse {
    ok,
    no_inet_or_bcast, // "inet addr" or "Bcast" missing (or not an address)
    no_mask,          // "Mask" missing (or not an address)
};
struct InetFields {
    InetParse result = InetParse::no_inet_or_bcast;
    std::string address;
    std::string netmask;
};
// The address follows the first "inet addr" and its colon and ends at the
// blanks before "Bcast"; the netmask is the dotted text after the first
// "Mask:".
InetFields parse_inet_fields(std::string_view text);

// Result of finding the MAC text of eth0 in an interface listing.
enum class MacParse {
    ok,
    no_eth0,   // no "eth0" in the text
    no_hwaddr, // no "HWaddr" after it
};
struct MacField {
    MacParse result = MacParse::no_eth0;
    std::string mac; // the (up to) 17 characters after "HWaddr "
};
// Finds "eth0", then the next "HWaddr", and takes what follows it.
MacField parse_eth0_hwaddr(std::string_view text);
// Takes the characters after the first "HWaddr" of the text; empty if none.
std::string parse_first_hwaddr(std::string_view text);

// The second word of every line whose first word is "nameserver", at most
// two, in file order.
struct DnsServers {
    int count = 0;
    std::string server[2];
};
DnsServers parse_resolv_conf(std::string_view text);

// Finds the default route in the text of /proc/net/route: the first line
// after the header with the up flag and destination 0. `parse_error` is set
// when a line cannot be read as the eleven route fields.
struct DefaultRoute {
    bool found = false;
    bool parse_error = false;
    std::string gateway;
};
DefaultRoute parse_default_route(std::string_view text);

// Twelve lower-case hex digits of a MAC text; empty if it is not one.
std::string serial_from_mac(std::string_view mac_text);
