#include "onvif/xaddrs.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t SCHEME_LENGTH = 7;   // "http://"
constexpr std::size_t COPY_MAX = 511;      // characters of the URL looked at

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// atoi-like: the digits up to the first non-digit; 0 when there are none.
// Values that do not fit an int are clamped instead of overflowing.
int leading_number(std::string_view s)
{
    long long v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        v = v * 10 + (c - '0');
        if (v > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(v);
}

}  // namespace

int onvif_parse_xaddrs(const char* xaddrs, char host[ONVIF_HOST_SIZE], int* port)
{
    if (!xaddrs || !host || !port)
        return -1;
    std::string_view text(xaddrs);
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    // The first URL only: further URLs (another address family, another
    // interface) are ignored.
    std::size_t end = 0;
    while (end < text.size() && !is_space(text[end]))
        ++end;
    std::string_view url = text.substr(0, end);
    if (url.size() <= SCHEME_LENGTH) {
        std::printf("XAddrs skipped, no address: %.*s\n", static_cast<int>(url.size() > 64 ? 64 : url.size()), url.data());
        return -1;
    }
    std::string_view rest = url.substr(SCHEME_LENGTH, COPY_MAX);
    std::size_t cut = rest.find("/onvif");
    if (cut == std::string_view::npos) {
        std::printf("XAddrs skipped, no /onvif path: %.*s\n", static_cast<int>(rest.size() > 64 ? 64 : rest.size()), rest.data());
        return -1;
    }
    std::string_view hostport = rest.substr(0, cut);
    std::string_view host_text = hostport;
    int port_value = 0;
    std::size_t colon = hostport.find(':');
    if (colon != std::string_view::npos) {
        host_text = hostport.substr(0, colon);
        port_value = leading_number(hostport.substr(colon + 1));
    }
    if (host_text.empty() || host_text.size() > ONVIF_HOST_SIZE - 1) {
        std::printf("XAddrs skipped, host of %zu characters\n", host_text.size());
        return -1;
    }
    std::memcpy(host, host_text.data(), host_text.size());
    host[host_text.size()] = '\0';
    *port = port_value;
    return 0;
}
