#include "mgmt/client/network_settings.h"

#include "mgmt/client/record_text.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>

namespace {

bool fail(std::string* error, const std::string& why)
{
    if (error != nullptr)
        *error = why;
    return false;
}

bool ipv4_value(std::string_view text, uint32_t* value)
{
    if (text.empty() || text.size() > 15)
        return false;
    const std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1)
        return false;
    *value = ntohl(a.s_addr);
    return true;
}

bool port_ok(int port) { return port >= 1 && port <= 65535; }

bool check_address(const char* label, const std::string& text, bool optional, std::string* error)
{
    if (optional && text.empty())
        return true;
    if (!ipv4_text_ok(text))
        return fail(error, std::string(label) + " \"" + text + "\" is not an IPv4 address (a.b.c.d)");
    return true;
}

bool check_static(const NetworkSettings& s, std::string* error)
{
    uint32_t ip = 0, mask = 0;
    if (!check_address("address", s.ip, false, error) || !check_address("netmask", s.mask, false, error) ||
        !check_address("gateway", s.gateway, true, error) || !check_address("DNS server", s.dns0, true, error) ||
        !check_address("second DNS server", s.dns1, true, error))
        return false;
    ipv4_value(s.ip, &ip);
    ipv4_value(s.mask, &mask);
    if (mask == 0 || ((~mask + 1) & ~mask) != 0)
        return fail(error, "netmask \"" + s.mask + "\" is not a run of ones from the top (255.255.255.0)");
    const uint32_t host = ip & ~mask;
    if (mask != 0xffffffffu && mask != 0xfffffffeu && (host == 0 || host == ~mask))
        return fail(error, "address " + s.ip + " is the network or broadcast address of its netmask");
    return true;
}

} // namespace

bool ipv4_text_ok(std::string_view text)
{
    uint32_t value;
    return ipv4_value(text, &value);
}

bool mac_text_ok(std::string_view text)
{
    if (text.size() != 17)
        return false;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2) {
            if (c != ':')
                return false;
        } else if (!std::isxdigit(c)) {
            return false;
        } else if (c != '0') {
            any = true;
        }
    }
    const int first = std::stoi(std::string(text.substr(0, 2)), nullptr, 16);
    return any && (first & 1) == 0;
}

NetworkSettings network_settings_of(const NetConfig& r)
{
    NetworkSettings s;
    s.dhcp = r.conn_mod == 1;
    s.ip = field_text(r.ipcamIP);
    s.mask = field_text(r.ipcamIPMask);
    s.gateway = field_text(r.ipcamGatewayIP);
    s.dns0 = field_text(r.dns0);
    s.dns1 = field_text(r.dns1);
    s.mac = field_text(r.byMACAddr);
    s.web_port = static_cast<int>(r.web_port);
    s.video_port = static_cast<int>(r.video_port);
    s.onvif_port = static_cast<int>(r.mobi_port);
    s.rtsp_port = static_cast<int>(r.rtsp_port);
    return s;
}

bool network_settings_check(const NetworkSettings& s, std::string* error)
{
    if (!s.dhcp && !check_static(s, error))
        return false;
    if (s.dhcp && !check_address("DNS server", s.dns0, true, error))
        return false;
    if (!mac_text_ok(s.mac))
        return fail(error, "MAC \"" + s.mac + "\" is not one interface's address (xx:xx:xx:xx:xx:xx)");
    const std::pair<const char*, int> ports[] = {
        {"web port", s.web_port}, {"video port", s.video_port}, {"ONVIF port", s.onvif_port}, {"RTSP port", s.rtsp_port}};
    for (const auto& [label, port] : ports)
        if (!port_ok(port))
            return fail(error, std::string(label) + " " + std::to_string(port) + " is not 1 to 65535");
    return true;
}

LocalStaticAddr static_address_record(const NetworkSettings& s)
{
    LocalStaticAddr r{};
    set_field(r.ip, s.ip);
    set_field(r.mask, s.mask);
    set_field(r.gateway, s.gateway);
    set_field(r.dns0, s.dns0);
    set_field(r.dns1, s.dns1);
    set_field(r.mac, s.mac);
    r.web_port = s.web_port;
    r.video_port = s.video_port;
    r.onvif_port = s.onvif_port;
    r.rtsp_port = s.rtsp_port;
    return r;
}

LocalDhcpRecord dhcp_record(const NetworkSettings& s)
{
    LocalDhcpRecord r{};
    r.web_port = s.web_port;
    r.video_port = s.video_port;
    r.onvif_port = s.onvif_port;
    r.rtsp_port = s.rtsp_port;
    set_field(r.dns, s.dns0);
    set_field(r.mac, s.mac);
    return r;
}

std::vector<std::pair<std::string, std::string>> network_settings_rows(const NetworkSettings& s)
{
    return {
        {"mode", s.dhcp ? "DHCP" : "static"},
        {"address", s.ip},
        {"netmask", s.mask},
        {"gateway", s.gateway},
        {"MAC", s.mac},
        {"DNS", s.dns0},
        {"second DNS", s.dns1},
        {"web port", std::to_string(s.web_port)},
        {"video port", std::to_string(s.video_port)},
        {"ONVIF port", std::to_string(s.onvif_port)},
        {"RTSP port", std::to_string(s.rtsp_port)},
    };
}
