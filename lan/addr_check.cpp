#include "lan/addr_check.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool parse_ipv4(std::string_view text, uint32_t* addr_be)
{
    uint32_t host = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        host = (host << 8) | value;
    }
    if (pos != text.size())
        return false;
    if (addr_be != nullptr)
        *addr_be = htonl(host);
    return true;
}

bool is_ipv4_text(std::string_view text) { return parse_ipv4(text, nullptr); }

void format_ipv4(uint32_t addr_be, char* out16)
{
    const uint32_t h = ntohl(addr_be);
    std::snprintf(out16, 16, "%u.%u.%u.%u", (h >> 24) & 0xffu, (h >> 16) & 0xffu, (h >> 8) & 0xffu,
                  h & 0xffu);
}

bool is_mac_text(std::string_view text)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 17; ++i) {
        if (i % 3 == 2) {
            if (text[i] != ':')
                return false;
        } else if (hex_value(text[i]) < 0) {
            return false;
        }
    }
    return true;
}

bool parse_mac(std::string_view text, uint8_t mac[6])
{
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && pos < text.size() && text[pos] == ':')
            ++pos;
        if (pos + 2 > text.size())
            return false;
        const int hi = hex_value(text[pos]);
        const int lo = hex_value(text[pos + 1]);
        if (hi < 0 || lo < 0)
            return false;
        mac[i] = static_cast<uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    return pos == text.size();
}
