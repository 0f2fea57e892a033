// Checks applied to every address, netmask, gateway and MAC text before it
// reaches the interface or the routing table. The values can come from the
// web pages or the configuration files.
#pragma once

#include <cstdint>
#include <string_view>

// A dotted IPv4 quad: four decimal parts of 1 to 3 digits, each 0 to 255,
// nothing before or after.
bool is_ipv4_text(std::string_view text);
// Six two-digit hex pairs separated by colons ("00:84:0a:1b:2c:3d").
bool is_mac_text(std::string_view text);

// Parses a checked dotted quad into a network-order address. False if the
// text fails is_ipv4_text.
bool parse_ipv4(std::string_view text, uint32_t* addr_be);
// Formats a network-order address as a dotted quad (at least 16 bytes).
void format_ipv4(uint32_t addr_be, char* out16);

// Parses a MAC text: two hex digits per byte, case-insensitive, colons
// optional between pairs. False on anything else.
bool parse_mac(std::string_view text, uint8_t mac[6]);
