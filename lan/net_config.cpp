#include "lan/net_config.h"

#include "config/equinfo.h"
#include "config/netcfg.h"
#include "config/saving.h"
#include "lan/addr_check.h"
#include "lan/dhcp_client.h"
#include "lan/if_ops.h"
#include "lan/ifconfig_text.h"
#include "lan/linkstat.h"
#include "lan/net_status.h"
#include "lan/run_tool.h"
#include "lan/text_copy.h"
#include "platform/platform.h"

#include <linux/sockios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

char g_net_ipaddr[16];
char g_net_mac[18];

namespace {

const char* const kEth0 = "eth0";
const char* const kFactoryGateway = "192.168.1.1";
const char* const kSecondDns = "8.8.8.8";

// The check every address, netmask and gateway passes before it is applied.
bool address_ok(const char* who, const char* what, const char* value)
{
    if (is_ipv4_text(value))
        return true;
    std::printf("[%s]%s \"%s\" refused: not a dotted IPv4 address (four parts 0 to 255), not applied\n", who,
                what, value);
    return false;
}

// A gateway text without a dot ("0", "") stands for the factory gateway.
void default_gateway_if_no_dot(char (&gateway)[16])
{
    if (std::strchr(gateway, '.') == nullptr)
        copy_text(gateway, kFactoryGateway);
}

// Reads at most `limit` bytes of a file; false if it cannot be opened.
bool read_file_text(const std::string& path, size_t limit, std::string* out)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    out->clear();
    char buf[1024];
    size_t n;
    while (out->size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n < limit - out->size() ? n : limit - out->size());
    std::fclose(f);
    return true;
}

// The serial number derived from the MAC is kept in equinfo_conf too.
void store_serial_number(const char* serial)
{
    setvar_to_file_guarded("/mnt/mtd/equinfo_conf", "sSerialNumber", serial);
}

} // namespace

void stop_dhcp_server_program()
{
    struct stat st {};
    if (stat(nk_path("/sbin/udhcpd").c_str(), &st) == 0)
        prog_terminate("udhcpd");
    else
        prog_terminate("dhcpd");
}

int if_set_dns(const char* first, const char* second)
{
    const bool has_first = first != nullptr && first[0] != '\0';
    const bool has_second = second != nullptr && second[0] != '\0';
    if (!has_first && !has_second)
        return -1;
    // Rewritten in place: the resolver file may be a link into a writable
    // directory, which a rename would replace.
    FILE* f = std::fopen(nk_path("/etc/resolv.conf").c_str(), "w");
    if (f == nullptr) {
        std::printf("open dns file error!\n");
        return -1;
    }
    if (has_first)
        std::fprintf(f, "nameserver %s", first);
    if (has_second)
        std::fprintf(f, "\nnameserver %s", second);
    std::fclose(f);
    return 0;
}

int httpdsvr_restart()
{
    // Stopping finds no process when none runs; that is not a failure.
    prog_stop("mini_httpd");
    const std::string port = std::to_string(g_netcfg.web_port);
    const char* const argv[] = {"mini_httpd", "-C", "/etc/mini_httpd.conf", "-p", port.c_str(), nullptr};
    prog_start(argv);
    return 0;
}

int get_curmacaddr(int adapter_type)
{
    if (adapter_type != 1)
        std::printf("::not find any interface_mod\n");
    std::string text;
    if (!read_eth0_listing(499, &text)) {
        std::printf("==========0 open FMac.sh fail\n");
        return -1;
    }
    const MacField m = parse_eth0_hwaddr(text);
    if (m.result == MacParse::no_eth0) {
        std::printf("========== eth0:NULL\n");
        return -1;
    }
    if (m.result == MacParse::no_hwaddr) {
        std::printf("==========0 HWaddr:NULL\n");
        return -1;
    }
    const std::string serial = serial_from_mac(m.mac);
    if (!serial.empty()) {
        copy_text(g_equinfo.sSerialNumber, serial.c_str());
        store_serial_number(serial.c_str());
    }
    // Only a well-formed MAC reaches the record (it is saved and applied).
    if (is_mac_text(m.mac))
        copy_text(g_netcfg.byMACAddr, m.mac.c_str());
    std::printf("::get macaddr 1::%s##########\n", m.mac.c_str());
    return m.mac.find(':') != std::string::npos ? 0 : -1;
}

int getNetinfo()
{
    std::printf("%s...\n", "getNetinfo");
    std::string text;
    if (!read_eth0_listing(1024, &text)) {
        std::printf("==========0 open FMac.sh fail\n");
        return -1;
    }
    get_curmacaddr(g_cur_adapter_type);

    const InetFields f = parse_inet_fields(text);
    if (f.result == InetParse::no_inet_or_bcast) {
        std::printf("==========0 inet addr  Bcast:NULL\n");
        return -1;
    }
    if (f.result == InetParse::no_mask) {
        std::printf("==========0 pTemp:NULL\n");
        return -1;
    }
    std::printf("==========g_Ipaddress:%s\n", f.address.c_str());
    copy_text(g_net_ipaddr, f.address.c_str());
    copy_text(g_equinfo.serverIP, f.address.c_str());
    {
        NetcfgGuard guard;
        copy_text(g_netcfg.ipcamIP, f.address.c_str());
    }
    copy_text(g_netcfg.ipcamIPMask, f.netmask.c_str());

    // read_dns_servers: the first two "nameserver" lines.
    std::string resolv;
    if (!read_file_text(nk_path("/etc/resolv.conf"), 64 * 1024, &resolv)) {
        std::printf("open file /etc/resolv.conf failed: %s\n", std::strerror(errno));
    } else {
        const DnsServers d = parse_resolv_conf(resolv);
        if (d.count > 0)
            copy_text(g_netcfg.dns0, d.server[0].c_str());
        if (d.count > 1)
            copy_text(g_netcfg.dns1, d.server[1].c_str());
    }

    std::printf("==========g_equinfo.sSerialNumber:%s\n", g_equinfo.sSerialNumber);
    std::printf("==========g_equinfo.serverIP:%s\n", g_equinfo.serverIP);
    std::printf("==========g_netcfg.ipcamIP:%s\n", g_netcfg.ipcamIP);
    std::printf("==========g_netcfg.ipcamIPMask:%s\n", g_netcfg.ipcamIPMask);
    std::printf("==========g_netcfg.byMACAddr:%s\n", g_netcfg.byMACAddr);
    std::printf("==========g_netcfg.ipcamGatewayIP:%s\n", g_netcfg.ipcamGatewayIP);
    std::printf("==========g_netcfg.byDnsaddr[0]:%s\n", g_netcfg.dns0);
    std::printf("==========g_netcfg.byDnsaddr[1]:%s\n", g_netcfg.dns1);
    return 0;
}

namespace {

// Puts the stored MAC (byMACAddr) on eth0: down, hardware address, up. A
// MAC text that fails the check is not applied (one line says so).
void eth0_put_stored_mac(const char* who)
{
    if_set_up(kEth0, false);
    uint8_t mac[6];
    if (is_mac_text(g_netcfg.byMACAddr) && parse_mac(g_netcfg.byMACAddr, mac))
        if_set_hwaddr(kEth0, mac);
    else
        std::printf("[%s]MAC \"%s\" refused: not six two-digit hex pairs separated by colons, not applied\n",
                    who, g_netcfg.byMACAddr);
    usleep(100);
    if_set_up(kEth0, true);
}

// The DHCP lease must be taken with the MAC the wired bring-up puts on eth0
// afterwards: a lease taken with another one (the MAC the interface had at
// boot) leaves the keyboard on an address the server has given to a MAC it
// no longer has, and a start with the stored MAC already on eth0 gets
// another address. So the stored MAC goes on first, where it is not there.
void eth0_stored_mac_before_dhcp()
{
    uint8_t stored[6], now[6];
    if (!is_mac_text(g_netcfg.byMACAddr) || !parse_mac(g_netcfg.byMACAddr, stored))
        return;  // eth0_up_pro says so
    if (if_get_hwaddr(kEth0, now) == 0 && std::memcmp(stored, now, sizeof now) == 0)
        return;
    std::printf("[IPCAM_set_net_config]stored MAC %s on eth0 before DHCP\n", g_netcfg.byMACAddr);
    eth0_put_stored_mac("IPCAM_set_net_config");
    sleep(1);
}

} // namespace

int eth0_up_pro()
{
    const char* const who = "eth0_up_pro";
    std::printf("[eth0_up_pro]0before memcpy g_netcfg_bak.ipcamIP=%s\n", g_netcfg_bak.ipcamIP);
    // Other threads read the record without a lock (the start screen shows
    // the address); only write it when the last good configuration differs.
    if (std::memcmp(&g_netcfg, &g_netcfg_bak, sizeof g_netcfg) != 0) {
        NetcfgGuard guard;
        g_netcfg = g_netcfg_bak;
    }

    eth0_put_stored_mac(who);
    sleep(1);

    std::printf("[eth0_up_pro]to set g_netcfg.ipcamIP=%s,g_netcfg.ipcamIPMask=%s\n", g_netcfg.ipcamIP,
                g_netcfg.ipcamIPMask);
    if (address_ok(who, "address", g_netcfg.ipcamIP) && address_ok(who, "netmask", g_netcfg.ipcamIPMask)) {
        if_set_data(kEth0, SIOCSIFADDR, g_netcfg.ipcamIP);
        if_set_data(kEth0, SIOCSIFNETMASK, g_netcfg.ipcamIPMask);
        copy_text(g_net_ipaddr, g_netcfg.ipcamIP);
    }

    if (g_netcfg.dwPPPOE == 1) {
        del_default_gw();
        usleep(10000);
    } else {
        std::printf("[eth0_up_pro]to set g_netcfg.ipcamGatewayIP=%s\n", g_netcfg.ipcamGatewayIP);
    }
    default_gateway_if_no_dot(g_netcfg.ipcamGatewayIP);
    if (!address_ok(who, "gateway", g_netcfg.ipcamGatewayIP))
        return -1;
    const int rc = route_add_default(g_netcfg.ipcamGatewayIP);
    std::printf("====  eth0_up_pro():gw: %s... \n ", g_netcfg.ipcamGatewayIP);
    if (rc == -2) {
        const std::string cmd = std::string("route add default gw ") + g_netcfg.ipcamGatewayIP;
        std::printf("==== wifi 0 execute<%s> failed\n ", cmd.c_str());
        return -1;
    }
    return 0;
}

int init_netwifi_module()
{
    std::printf("%s...\n", "init_netwifi_module");
    g_cur_adapter_type = 0;
    const int link = get_netlink_status(kEth0);
    if (link != 0) {
        g_net_status = 0;
        stop_dhcp_server_program();
        eth0_up_pro();
        g_net_status = 1;
        g_cur_adapter_type = 1;
        g_eth0_plug_state = 1;
    } else {
        g_eth0_plug_state = 0;
        g_net_status = 0;
        stop_dhcp_server_program();
        eth0_up_pro();
    }
    return link;
}

int set_net_DHCP_reconfig()
{
    std::printf("[set_net_DHCP_reconfig]Before reconfig net ,mac=%s,g_net_status == %d\n", g_netcfg.byMACAddr,
                g_net_status.load());
    std::printf("[set_net_DHCP_reconfig]before memcpy g_netcfg_bak.ipcamIP=%s\n", g_netcfg_bak.ipcamIP);
    if (std::memcmp(&g_netcfg, &g_netcfg_bak, sizeof g_netcfg) != 0) {
        NetcfgGuard guard;
        g_netcfg = g_netcfg_bak;
    }
    if (g_net_status == 1)
        eth0_up_pro();
    if_set_dns(g_netcfg.dns0, kSecondDns);
    getNetinfo();
    std::printf("After reconfig net ,mac=%s\n", g_netcfg.byMACAddr);
    return 0;
}

int IPCAM_set_net_config()
{
    std::printf("%s...\n", "IPCAM_set_net_config");
    if (g_netcfg.conn_mod == 1) {
        std::printf("##################################################dhcp_connecting.......g_cur_adapter_type=%d\n",
                    g_cur_adapter_type.load());
        eth0_stored_mac_before_dhcp();
        DhcpLease lease;
        if (dhcp_connect(&lease, g_cur_adapter_type) == 0) {
            std::printf("##################################################dhcp_connected.......\n");
            std::printf("======dhcp data====begin======\n");
            std::printf("dhcp ip: %s\n", lease.ip.c_str());
            std::printf("dhcp mask: %s\n", lease.mask.c_str());
            std::printf("dhcp gateway: %s\n", lease.gateway.c_str());
            std::printf("dhcp dns1: %s\n", lease.dns1.c_str());
            std::printf("dhcp dns2: %s\n", lease.dns2.c_str());
            if (!lease.ip.empty()) {
                NetcfgGuard guard;
                copy_text(g_netcfg.ipcamIP, lease.ip.c_str());
            }
            if (!lease.mask.empty())
                copy_text(g_netcfg.ipcamIPMask, lease.mask.c_str());
            if (!lease.gateway.empty())
                copy_text(g_netcfg.ipcamGatewayIP, lease.gateway.c_str());
            if (!lease.dns1.empty())
                copy_text(g_netcfg.dns0, lease.dns1.c_str());
            if (!lease.dns2.empty())
                copy_text(g_netcfg.dns1, kSecondDns);
            std::printf("ING reconfig net ,mac=%s\n", g_netcfg.byMACAddr);

            const char* const who = "IPCAM_set_net_config";
            if (address_ok(who, "address", g_netcfg.ipcamIP) && address_ok(who, "netmask", g_netcfg.ipcamIPMask)) {
                if_set_data(kEth0, SIOCSIFADDR, g_netcfg.ipcamIP);
                if_set_data(kEth0, SIOCSIFNETMASK, g_netcfg.ipcamIPMask);
            }
            del_default_gw();
            std::printf("start set gateway ip\n");
            default_gateway_if_no_dot(g_netcfg.ipcamGatewayIP);
            if (address_ok(who, "gateway", g_netcfg.ipcamGatewayIP)) {
                route_add_default(g_netcfg.ipcamGatewayIP);
                std::printf("cmd:route add default gw %s\n", g_netcfg.ipcamGatewayIP);
            }
            g_netcfg_bak = g_netcfg;
        } else {
            std::printf("##################################################dhcp_failed.......\n");
            init_netwifi_module();
        }
    }
    if_set_dns(g_netcfg.dns0, kSecondDns);
    if (httpdsvr_restart() != 0)
        std::printf("==== Set web port failed\n");
    return 0;
}

void* init_net_start(void*)
{
    // A downed interface reports no link: the cable could never be seen.
    if (!if_is_up(kEth0))
        if_set_up(kEth0, true);
    IPCAM_set_net_config();
    getNetinfo();
    init_linkstat_thread();
    return nullptr;
}
