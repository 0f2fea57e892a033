#include "lan/ifconfig_text.h"

#include "lan/addr_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Dotted-quad characters starting at `pos`, at most 15 of them.
std::string dotted_at(std::string_view text, size_t pos)
{
    std::string out;
    while (pos < text.size() && out.size() < 15 &&
           ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.'))
        out += text[pos++];
    return out;
}

// The text after `marker` and one blank: at most 17 characters, ended early
// by a line end.
std::string mac_after(std::string_view text, size_t marker_pos, size_t marker_len)
{
    size_t pos = marker_pos + marker_len;
    if (pos < text.size() && text[pos] == ' ')
        ++pos;
    std::string out;
    while (pos < text.size() && out.size() < 17 && text[pos] != '\n' && text[pos] != '\0')
        out += text[pos++];
    return out;
}

bool parse_hex_word(std::string_view word, uint32_t* out)
{
    if (word.empty() || word.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : word) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// Splits one line into blank-separated words; at most `max` are kept.
int split_words(std::string_view line, std::string_view* words, int max)
{
    int n = 0;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        if (pos >= line.size())
            break;
        size_t end = pos;
        while (end < line.size() && !is_blank(line[end]))
            ++end;
        if (n == max)
            return n + 1; // more words than expected
        words[n++] = line.substr(pos, end - pos);
        pos = end;
    }
    return n;
}

// Calls fn(line) for each line of the text (without its newline).
template <typename Fn>
void for_each_line(std::string_view text, Fn fn)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!fn(line))
            return;
        pos = end + 1;
    }
}

} // namespace

InetFields parse_inet_fields(std::string_view text)
{
    InetFields f;
    const size_t inet = text.find("inet addr");
    const size_t bcast = text.find("Bcast");
    if (inet == npos || bcast == npos) {
        f.result = InetParse::no_inet_or_bcast;
        return f;
    }
    size_t pos = inet + 9;
    if (pos < text.size() && text[pos] == ':')
        ++pos;
    f.address = dotted_at(text, pos);
    if (!is_ipv4_text(f.address)) {
        f.address.clear();
        f.result = InetParse::no_inet_or_bcast;
        return f;
    }
    const size_t mask = text.find("Mask");
    if (mask == npos) {
        f.result = InetParse::no_mask;
        return f;
    }
    pos = mask + 4;
    if (pos < text.size() && text[pos] == ':')
        ++pos;
    f.netmask = dotted_at(text, pos);
    if (!is_ipv4_text(f.netmask)) {
        f.netmask.clear();
        f.result = InetParse::no_mask;
        return f;
    }
    f.result = InetParse::ok;
    return f;
}

MacField parse_eth0_hwaddr(std::string_view text)
{
    MacField m;
    const size_t eth0 = text.find("eth0");
    if (eth0 == npos) {
        m.result = MacParse::no_eth0;
        return m;
    }
    const size_t hw = text.find("HWaddr", eth0);
    if (hw == npos) {
        m.result = MacParse::no_hwaddr;
        return m;
    }
    m.mac = mac_after(text, hw, 6);
    m.result = MacParse::ok;
    return m;
}

std::string parse_first_hwaddr(std::string_view text)
{
    const size_t hw = text.find("HWaddr");
    if (hw == npos)
        return std::string();
    return mac_after(text, hw, 6);
}

DnsServers parse_resolv_conf(std::string_view text)
{
    DnsServers d;
    for_each_line(text, [&](std::string_view line) {
        std::string_view words[2];
        const int n = split_words(line, words, 2);
        if (n >= 2 && words[0] == "nameserver") {
            d.server[d.count++] = std::string(words[1].substr(0, 15));
            if (d.count == 2)
                return false;
        }
        return true;
    });
    return d;
}

DefaultRoute parse_default_route(std::string_view text)
{
    DefaultRoute r;
    bool header = true;
    for_each_line(text, [&](std::string_view line) {
        if (header) {
            header = false;
            return true;
        }
        if (split_words(line, nullptr, 0) == 0)
            return true; // blank line
        std::string_view w[11];
        uint32_t dest = 0, gw = 0, flags = 0, mask = 0;
        if (split_words(line, w, 11) < 11 || !parse_hex_word(w[1], &dest) || !parse_hex_word(w[2], &gw) ||
            !parse_hex_word(w[3], &flags) || !parse_hex_word(w[7], &mask)) {
            r.parse_error = true;
            return false;
        }
        constexpr uint32_t route_up = 0x0001;
        if ((flags & route_up) != 0 && dest == 0) {
            // The table prints the address word as it lies in memory, which
            // is network order.
            char buf[16];
            format_ipv4(gw, buf);
            r.found = true;
            r.gateway = buf;
            return false;
        }
        return true;
    });
    return r;
}

std::string serial_from_mac(std::string_view mac_text)
{
    uint8_t mac[6];
    if (!parse_mac(mac_text, mac))
        return std::string();
    char buf[13];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}
