#include "lan/if_ops.h"

#include "lan/addr_check.h"
#include "lan/fd.h"
#include "lan/ifconfig_text.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

void fill_name(ifreq& ifr, const char* ifname)
{
    std::memset(&ifr, 0, sizeof ifr);
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname); // at most 15 characters
}

sockaddr_in inet_sockaddr(uint32_t addr_be)
{
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr_be;
    return sin;
}

int route_ioctl(unsigned long request, uint32_t gateway_be, bool with_gateway)
{
    if (!lan_changes_allowed())
        return -1;
    UniqueFd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.ok()) {
        std::perror("socket");
        return -2;
    }
    rtentry rt {};
    sockaddr_in any = inet_sockaddr(INADDR_ANY);
    std::memcpy(&rt.rt_dst, &any, sizeof any);
    std::memcpy(&rt.rt_genmask, &any, sizeof any);
    rt.rt_flags = RTF_UP;
    if (with_gateway) {
        sockaddr_in gw = inet_sockaddr(gateway_be);
        std::memcpy(&rt.rt_gateway, &gw, sizeof gw);
        rt.rt_flags |= RTF_GATEWAY;
    }
    if (ioctl(s.fd, request, &rt) < 0) {
        std::perror(request == SIOCADDRT ? "SIOCADDRT fork" : "SIOCDELRT fork");
        return -1;
    }
    return 0;
}

} // namespace

bool lan_changes_allowed()
{
    if (net_changes_allowed())
        return true;
    static std::atomic<bool> told {false};
    if (!told.exchange(true))
        std::printf("network change refused: this process runs in the host's own network namespace\n");
    return false;
}

int if_set_data(const char* ifname, unsigned long request, const char* address)
{
    uint32_t addr = 0;
    if (address == nullptr || !parse_ipv4(address, &addr)) {
        std::printf("if_set_data: \"%s\" is not an IPv4 address, not applied\n", address ? address : "");
        return -1;
    }
    if (!lan_changes_allowed())
        return -1;
    UniqueFd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.ok()) {
        std::printf("socket open error\n");
        return -1;
    }
    ifreq ifr;
    fill_name(ifr, ifname);
    sockaddr_in sin = inet_sockaddr(addr);
    std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    const int rc = ioctl(s.fd, request, &ifr);
    return rc < 0 ? -1 : 0;
}

int if_set_up(const char* ifname, bool up)
{
    if (!lan_changes_allowed())
        return -1;
    UniqueFd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.ok())
        return -1;
    ifreq ifr;
    fill_name(ifr, ifname);
    if (ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0)
        return -1;
    if (up)
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    else
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
    return ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0 ? -1 : 0;
}

bool if_is_up(const char* ifname)
{
    UniqueFd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.ok())
        return false;
    ifreq ifr;
    fill_name(ifr, ifname);
    return ioctl(s.fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP) != 0;
}

int if_set_hwaddr(const char* ifname, const uint8_t mac[6])
{
    if (!lan_changes_allowed())
        return -1;
    UniqueFd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.ok())
        return -1;
    ifreq ifr;
    fill_name(ifr, ifname);
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
    return ioctl(s.fd, SIOCSIFHWADDR, &ifr) < 0 ? -1 : 0;
}

int if_get_hwaddr(const char* ifname, uint8_t mac[6])
{
    UniqueFd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.ok())
        return -1;
    ifreq ifr;
    fill_name(ifr, ifname);
    if (ioctl(s.fd, SIOCGIFHWADDR, &ifr) < 0)
        return -1;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

std::string get_default_gw()
{
    std::ifstream in("/proc/net/route");
    if (!in)
        return std::string();
    std::ostringstream text;
    text << in.rdbuf();
    const DefaultRoute r = parse_default_route(text.str());
    if (r.parse_error)
        std::printf("fscanf\n");
    return r.found ? r.gateway : std::string();
}

int del_default_gw() { return route_ioctl(SIOCDELRT, 0, false) == 0 ? 0 : -1; }

int route_add_default(const char* gateway)
{
    uint32_t gw = 0;
    if (gateway == nullptr || !parse_ipv4(gateway, &gw)) {
        std::printf("route: \"%s\" is not an IPv4 address, not applied\n", gateway ? gateway : "");
        return -1;
    }
    return route_ioctl(SIOCADDRT, gw, true);
}

int add_default_gw(const char* gateway)
{
    uint32_t gw = 0;
    if (gateway == nullptr || !parse_ipv4(gateway, &gw)) {
        std::printf("add_default_gw: \"%s\" is not an IPv4 address, not applied\n", gateway ? gateway : "");
        return -1;
    }
    if (!get_default_gw().empty())
        del_default_gw();
    return route_ioctl(SIOCADDRT, gw, true) == 0 ? 0 : -1;
}

int get_netlink_status(const char* ifname)
{
    UniqueFd s(socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.ok()) {
        std::printf("get_netlink_status() socketerr skfd=%d strerror(errno)=%s\n", s.fd, std::strerror(errno));
        return -1;
    }
    ethtool_value edata {};
    edata.cmd = ETHTOOL_GLINK;
    ifreq ifr;
    fill_name(ifr, ifname);
    ifr.ifr_data = reinterpret_cast<char*>(&edata);
    if (ioctl(s.fd, SIOCETHTOOL, &ifr) < 0) {
        std::printf("get_netlink_status() ioctl err skfd=%d\n", s.fd);
        return -1;
    }
    return edata.data != 0 ? 1 : 0;
}
