// Fuzz target: the interface listing, resolver file and routing table
// parsers, and the address and MAC checks, on arbitrary text.
#include "lan/addr_check.h"
#include "lan/ifconfig_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_inet_fields(text);
    const MacField m = parse_eth0_hwaddr(text);
    (void)serial_from_mac(m.mac);
    (void)parse_first_hwaddr(text);
    (void)parse_resolv_conf(text);
    (void)parse_default_route(text);
    uint32_t a;
    (void)parse_ipv4(text, &a);
    uint8_t mac[6];
    (void)parse_mac(text, mac);
    (void)is_mac_text(text);
    return 0;
}
