#include "lan/linkstat.h"

#include "config/netcfg.h"
#include "lan/addr_check.h"
#include "lan/arp_frame.h"
#include "lan/fd.h"
#include "lan/if_ops.h"
#include "lan/ifconfig_text.h"
#include "lan/net_config.h"
#include "lan/net_status.h"
#include "lan/run_tool.h"
#include "lan/text_copy.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

std::atomic<int> g_exit_linkstat_thread{0};

namespace {

const char* const kEth0 = "eth0";

// Failed MAC reads, kept across plug-in events.
int g_mac_fail_count = 0;

// Splits the address text into its four numbers, printing each part.
bool parse_ipaddr(const char* ip, int field[4])
{
    std::printf("[parse_ipaddr]ip=%s\n", ip);
    std::string part[4];
    int n = 0;
    for (const char* p = ip; *p != '\0'; ++p) {
        if (*p == '.') {
            if (++n == 4)
                break;
        } else if (part[n].size() < 3) {
            part[n] += *p;
        }
    }
    for (int i = 0; i < 4; ++i)
        std::printf("ip%d=%s\n", i, part[i].c_str());
    for (int i = 0; i < 4; ++i)
        field[i] = std::atoi(part[i].c_str());
    std::printf(" ifeild0=%d, ifeild1=%d, ifeild2=%d, ifeild3=%d\n", field[0], field[1], field[2], field[3]);
    return n >= 3 && is_ipv4_text(ip);
}

// Refreshes g_net_mac from the interface listing.
bool read_interface_mac(int adapter_type)
{
    std::string text;
    if (!read_eth0_listing(2047, &text)) {
        std::printf("open FNetinfo1.sh fail\n");
        return false;
    }
    if (adapter_type == 1) {
        const std::string mac = parse_first_hwaddr(text);
        if (mac.empty()) {
            std::printf("eth0 mac pTemp:NULL\n");
            return false;
        }
        copy_text(g_net_mac, mac.c_str());
    }
    return true;
}

} // namespace

void send_update_arp(int adapter_type)
{
    if (!lan_changes_allowed())
        return;
    UniqueFd s(socket(PF_PACKET, SOCK_PACKET, htons(0x8035)));
    if (!s.ok()) {
        std::perror("socket");
        std::printf("[send_update_arp]socket err 0\n");
        return;
    }
    int field[4];
    if (!parse_ipaddr(g_net_ipaddr, field))
        return;
    std::printf("IP:ifeild0=%d, ifeild1=%d, ifeild2=%d, ifeild3=%d\n", field[0], field[1], field[2], field[3]);
    if (!read_interface_mac(adapter_type))
        return;
    std::printf("[send_update_arp] g_net_mac=%s g_net_ipaddr=%s type=%d\n", g_net_mac, g_net_ipaddr,
                adapter_type);

    uint8_t mac[6];
    if (!parse_mac(g_net_mac, mac)) {
        std::fprintf(stderr, "Invalid hardware address\n");
        return;
    }
    uint32_t own_be = 0;
    if (!parse_ipv4(g_net_ipaddr, &own_be)) {
        std::printf("send_arp: unknown host %s\n", g_net_ipaddr);
        return;
    }
    uint8_t own[4];
    std::memcpy(own, &own_be, 4);

    sockaddr_pkt to {};
    to.spkt_family = AF_PACKET;
    std::strncpy(reinterpret_cast<char*>(to.spkt_device), kEth0, sizeof to.spkt_device - 1);
    to.spkt_protocol = htons(0x0806);
    for (int last = 1; last <= 255; ++last) {
        if (last == field[3])
            continue;
        const uint8_t target[4] = {own[0], own[1], own[2], static_cast<uint8_t>(last)};
        ArpFrame frame;
        build_arp_frame(&frame, mac, own, target);
        if (sendto(s.fd, &frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            std::perror("sendto");
    }
}

void update_arp()
{
    const int link = get_netlink_status(kEth0);
    if (link == 1)
        send_update_arp(1);
    else if (link == -1)
        std::printf("eth0 stat error  in update_arp()\n");
}

void* thread_linkstat_pro(void*)
{
    std::printf("%s...g_exit_linkstat_thread=%d\n", "thread_linkstat_pro", g_exit_linkstat_thread.load());
    while (g_exit_linkstat_thread != 0) {
        const int link = get_netlink_status(kEth0);
        if (link == 0 && g_eth0_plug_state == 1) {
            g_eth0_plug_state = 0;
            g_net_status = 0;
        } else if (link == 1 && g_eth0_plug_state == 0) {
            if (g_cur_adapter_type == 1) {
                g_net_status = 1;
            } else {
                g_net_status = 0;
                std::printf("\neth0 stat up===================================================thread\n");
                std::printf("eth0 stat up===================================================thread\n");
                stop_dhcp_server_program();
                eth0_up_pro();
                sleep(3);
                g_cur_adapter_type = 1;
                while (get_curmacaddr(g_cur_adapter_type) != 0) {
                    std::printf("Waite cur macaddr wire\n");
                    sleep(3);
                    if (++g_mac_fail_count >= 5) {
                        g_mac_fail_count = 0;
                        break;
                    }
                }
                g_net_status = 1;
                update_arp();
            }
            if (netcfg_conn_mod() == 1)
                set_net_DHCP_reconfig();
            g_eth0_plug_state = 1;
        } else if (link == -1) {
            std::printf("eth0 stat error  in thread_linkstat_pro()\n");
            break;
        }
        sleep(1);
    }
    std::printf("exit  thread_linkstat_pro\n");
    return nullptr;
}

int init_linkstat_thread()
{
    std::printf("%s...\n", "init_linkstat_thread");
    g_exit_linkstat_thread = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, thread_linkstat_pro, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::printf("thread_linkstat_pro create error\n");
        return -1;
    }
    return 0;
}
