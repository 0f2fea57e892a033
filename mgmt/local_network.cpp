// Local control of the network settings: static address (8), DHCP (9), MAC
// address (44) and the network record itself (47).
//
// Every text of a request is cut to its field and terminated, and must be
// what the field holds (a dotted quad, a MAC text) before it is stored:
// the settings files are line based, so a text with a line break in it
// would add lines to them.
#include "mgmt/local_control.h"

#include "config/netcfg.h"
#include "config/saving.h"
#include "config/sysconfig.h"
#include "lan/addr_check.h"
#include "lan/text_copy.h"
#include "mgmt/local_records.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kBanner = "/********************************/";

// A text field of a request, cut to its width and terminated.
template <size_t N>
std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

void reply_result(const LocalRequest& rq, int type, int result)
{
    if (rq.want_reply)
        cx_send_local_msg(rq.sock, LOCAL_MSG_CLASS, type, 0, result, 0);
}

// Refuses a text that is not a dotted quad (empty is allowed where the
// field may stay unset).
bool address_ok(const char* what, const std::string& text, bool may_be_empty)
{
    if ((may_be_empty && text.empty()) || is_ipv4_text(text))
        return true;
    std::printf("::%s is not an IPv4 address, request refused\n", what);
    return false;
}

bool mac_ok(const std::string& text)
{
    if (is_mac_text(text))
        return true;
    std::printf("::MAC address is not of the form xx:xx:xx:xx:xx:xx, request refused\n");
    return false;
}

} // namespace

void local_ctrl_set_staticip(const LocalRequest& rq)
{
    LocalStaticAddr a;
    std::memcpy(&a, rq.payload(), sizeof a);
    const std::string ip = field_text(a.ip), mask = field_text(a.mask), gateway = field_text(a.gateway),
                      dns0 = field_text(a.dns0), dns1 = field_text(a.dns1), mac = field_text(a.mac);
    std::printf("%s\n", kBanner);
    std::printf("Get set sippar:sz_ip=%s\n", ip.c_str());
    std::printf("Get set sippar:sz_mask=%s\n", mask.c_str());
    std::printf("Get set sippar:sz_gateway=%s\n", gateway.c_str());
    std::printf("Get set sippar:sz_dns0=%s\n", dns0.c_str());
    std::printf("Get set sippar:sz_dns1=%s\n", dns1.c_str());
    std::printf("Get set sippar:web_port=%d\n", a.web_port);
    std::printf("Get set sippar:video_port=%d\n", a.video_port);
    std::printf("Get set sippar:onvif_port=%d\n", a.onvif_port);
    std::printf("Get set dhcppar:sippar=%d\n", a.rtsp_port);
    const bool sound = address_ok("address", ip, false) && address_ok("netmask", mask, false) &&
                       address_ok("gateway", gateway, false) && address_ok("DNS", dns0, true) && mac_ok(mac);
    if (!sound) {
        std::printf("%s\n", kBanner);
        reply_result(rq, LOCAL_SET_STATIC_IP, LOCAL_RESULT_FAILED);
        return;
    }
    {
        NetcfgGuard guard;
        g_netcfg.web_port = static_cast<uint32_t>(a.web_port);
        g_netcfg.video_port = static_cast<uint32_t>(a.video_port);
        g_netcfg.mobi_port = static_cast<uint32_t>(a.onvif_port);
        g_netcfg.rtsp_port = static_cast<uint32_t>(a.rtsp_port);
        g_netcfg.conn_mod = 0;
        copy_text(g_netcfg.ipcamIP, ip.c_str());
        copy_text(g_netcfg.ipcamIPMask, mask.c_str());
        copy_text(g_netcfg.ipcamGatewayIP, gateway.c_str());
        copy_text(g_netcfg.byMACAddr, mac.c_str());
        copy_text(g_netcfg.dns0, dns0.c_str());
        copy_text(g_netcfg.dns1, "8.8.8.8");
    }
    save_network_settings(0);
    std::printf("%s\n", kBanner);
    reply_result(rq, LOCAL_SET_STATIC_IP, LOCAL_RESULT_OK);
}

void local_ctrl_set_dhcp(const LocalRequest& rq)
{
    LocalDhcpRecord d;
    std::memcpy(&d, rq.payload(), sizeof d);
    char dns_field[16];
    std::memcpy(dns_field, d.dns, sizeof dns_field);
    const std::string dns0 = field_text(dns_field), mac = field_text(d.mac);
    std::printf("%s\n", kBanner);
    std::printf("Get set dhcppar:web_port=%d\n", d.web_port);
    std::printf("Get set dhcppar:video_port=%d\n", d.video_port);
    std::printf("Get set dhcppar:onvif_port=%d\n", d.onvif_port);
    std::printf("Get set dhcppar:rtsp_port=%d\n", d.rtsp_port);
    if (!address_ok("DNS", dns0, true) || !mac_ok(mac)) {
        std::printf("%s\n", kBanner);
        reply_result(rq, LOCAL_SET_DHCP, LOCAL_RESULT_FAILED);
        return;
    }
    {
        NetcfgGuard guard;
        g_netcfg.conn_mod = 1;
        g_netcfg.web_port = static_cast<uint32_t>(d.web_port);
        g_netcfg.video_port = static_cast<uint32_t>(d.video_port);
        g_netcfg.mobi_port = static_cast<uint32_t>(d.onvif_port);
        g_netcfg.rtsp_port = static_cast<uint32_t>(d.rtsp_port);
        copy_text(g_netcfg.byMACAddr, mac.c_str());
        copy_text(g_netcfg.dns0, dns0.c_str());
        copy_text(g_netcfg.dns1, "8.8.8.8");
    }
    save_network_settings(1);
    std::printf("%s\n", kBanner);
    reply_result(rq, LOCAL_SET_DHCP, LOCAL_RESULT_OK);
}

void local_ctrl_set_mac(const LocalRequest& rq)
{
    char field[LOCAL_MAC_TEXT_LEN];
    std::memcpy(field, rq.payload(), sizeof field);
    const std::string mac = field_text(field);
    std::printf("%s\n", kBanner);
    std::printf("::set SET MAC ADDR=%s\n", mac.c_str());
    int result = LOCAL_RESULT_FAILED;
    if (mac_ok(mac)) {
        // Only the file: the MAC takes effect at the next start.
        setvar_to_file_guarded("/mnt/mtd/mddns", "byMACAddr", mac.c_str());
        result = LOCAL_RESULT_OK;
    }
    std::printf("%s\n", kBanner);
    if (rq.want_reply &&
        cx_send_local_msg(rq.sock, LOCAL_MSG_CLASS, LOCAL_SET_MAC, 0, result, 0) != CX_LOCAL_HDR_LEN)
        std::printf("::Send ctrl mac addr fail\n");
}

void local_ctrl_get_netcfg(const LocalRequest& rq)
{
    std::printf("%s\n", kBanner);
    std::printf("::get netcfg  \n");
    NetConfig copy;
    {
        NetcfgGuard guard;
        copy = g_netcfg;
    }
    std::printf("%s\n", kBanner);
    if (!rq.want_reply)
        return;
    if (local_send_payload(rq.sock, LOCAL_GET_NETCFG, &copy, sizeof copy) !=
        static_cast<int>(CX_LOCAL_HDR_LEN + sizeof copy))
        std::printf("::Send cruise_list fail\n");
}
