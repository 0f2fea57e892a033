#include "lan/dhcp_client.h"

#include "lan/addr_check.h"
#include "lan/dhcp_log.h"
#include "lan/dhcp_packet.h"
#include "lan/fd.h"
#include "lan/if_ops.h"
#include "lan/net_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

enum DhcpState {
    INIT_SELECTING = 0,
    REQUESTING = 1,
    BOUND = 2,
    RENEWING = 3,
    REBINDING = 4,
    RENEW_REQUESTED = 5,
    RELEASED = 6,
};

enum ListenMode { LISTEN_NONE = 0, LISTEN_KERNEL = 1, LISTEN_RAW = 2 };

constexpr long kNever = -1;

struct ClientConfig {
    char ifname[IFNAMSIZ];
    int ifindex;
    uint8_t mac[6];
};

// The signal pipe: the handlers write the signal number to one end, the
// client's select watches the other. Made once for the process.
int g_signal_pipe[2] = {-1, -1};

void signal_handler(int sig)
{
    const int saved = errno;
    const int32_t value = sig;
    if (g_signal_pipe[1] >= 0)
        (void)send(g_signal_pipe[1], &value, sizeof value, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = saved;
}

bool setup_signals()
{
    if (g_signal_pipe[0] < 0) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_pipe) != 0)
            return false;
    }
    struct sigaction sa {};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}

long uptime_seconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

std::string ip_text(uint32_t addr_be)
{
    char buf[16];
    format_ipv4(addr_be, buf);
    return buf;
}

bool read_interface(const char* ifname, ClientConfig* cfg)
{
    UniqueFd s(socket(AF_INET, SOCK_RAW, IPPROTO_RAW));
    if (!s.ok()) {
        dhcp_log(LOG_LVL_ERR, "socket failed!: %s", std::strerror(errno));
        return false;
    }
    ifreq ifr {};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
    if (ioctl(s.fd, SIOCGIFINDEX, &ifr) != 0) {
        dhcp_log(LOG_LVL_ERR, "SIOCGIFINDEX failed!: %s", std::strerror(errno));
        return false;
    }
    cfg->ifindex = ifr.ifr_ifindex;
    if (ioctl(s.fd, SIOCGIFHWADDR, &ifr) != 0) {
        dhcp_log(LOG_LVL_ERR, "SIOCGIFHWADDR failed!: %s", std::strerror(errno));
        return false;
    }
    std::memcpy(cfg->mac, ifr.ifr_hwaddr.sa_data, 6);
    std::snprintf(cfg->ifname, sizeof cfg->ifname, "%s", ifname);
    return true;
}

UniqueFd open_raw_listener(int ifindex)
{
    UniqueFd fd(socket(PF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)));
    if (!fd.ok())
        return fd;
    sockaddr_ll sll {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_IP);
    sll.sll_ifindex = ifindex;
    // The auxiliary data tells whether the UDP checksum is filled in yet.
    const int one = 1;
    if (setsockopt(fd.fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0 ||
        bind(fd.fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0)
        fd.reset();
    return fd;
}

// Reads one datagram from the raw listener; `checksum_ready` is false when
// the kernel has not computed the UDP checksum of a locally sent datagram.
ssize_t read_raw(int fd, uint8_t* buf, size_t len, bool* checksum_ready)
{
    iovec iov {buf, len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    msghdr mh {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &mh, 0);
    *checksum_ready = true;
    if (n < 0)
        return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA &&
            c->cmsg_len >= CMSG_LEN(sizeof(tpacket_auxdata))) {
            tpacket_auxdata aux;
            std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
            if ((aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0)
                *checksum_ready = false;
        }
    }
    return n;
}

UniqueFd open_kernel_listener(const char* ifname)
{
    UniqueFd fd(socket(PF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd.ok())
        return fd;
    const int one = 1;
    ifreq ifr {};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(DHCP_CLIENT_PORT);
    addr.sin_addr.s_addr = INADDR_ANY;
    if (setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        setsockopt(fd.fd, SOL_SOCKET, SO_BINDTODEVICE, &ifr, sizeof ifr) != 0 ||
        bind(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fd.reset();
    return fd;
}

// Broadcasts a client message as one IPv4/UDP datagram on the interface.
void send_broadcast(const ClientConfig& cfg, const DhcpMessage& msg)
{
    UniqueFd fd(socket(PF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)));
    if (!fd.ok()) {
        dhcp_log(LOG_LVL_ERR, "socket call failed: %s", std::strerror(errno));
        return;
    }
    sockaddr_ll dest {};
    dest.sll_family = AF_PACKET;
    dest.sll_protocol = htons(ETH_P_IP);
    dest.sll_ifindex = cfg.ifindex;
    dest.sll_halen = 6;
    std::memset(dest.sll_addr, 0xff, 6);
    if (bind(fd.fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) != 0) {
        dhcp_log(LOG_LVL_ERR, "bind call failed: %s", std::strerror(errno));
        return;
    }
    UdpDhcpPacket packet;
    frame_client_packet(&packet, msg);
    if (sendto(fd.fd, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
        dhcp_log(LOG_LVL_ERR, "sendto failed: %s", std::strerror(errno));
}

// The lease events, applied to the interface directly.
void apply_deconfig(const ClientConfig& cfg) { if_set_data(cfg.ifname, SIOCSIFADDR, "0.0.0.0"); }

void apply_lease(const ClientConfig& cfg, const DhcpMessage& msg, DhcpLease* lease)
{
    lease_from_message(msg, lease);
    if (!lease->ip.empty())
        if_set_data(cfg.ifname, SIOCSIFADDR, lease->ip.c_str());
    if (!lease->mask.empty())
        if_set_data(cfg.ifname, SIOCSIFNETMASK, lease->mask.c_str());
    if (!lease->gateway.empty())
        add_default_gw(lease->gateway.c_str());
    if (!lease->dns1.empty() || !lease->dns2.empty())
        if_set_dns(lease->dns1.empty() ? nullptr : lease->dns1.c_str(),
                   lease->dns2.empty() ? nullptr : lease->dns2.c_str());
}

} // namespace

int dhcp_connect(DhcpLease* lease, int adapter_type)
{
    (void)adapter_type; // only the wired interface exists
    ClientConfig cfg {};
    const char* ifname = "eth0";
    std::printf("[dhcp_connect]to read_interface() interfacestring:%s\n", ifname);
    if (!lan_changes_allowed())
        return 1;
    if (!read_interface(ifname, &cfg))
        return 1;
    // The conversation needs the interface up to send and receive.
    if (!if_is_up(cfg.ifname))
        if_set_up(cfg.ifname, true);

    if (!setup_signals()) {
        dhcp_log(LOG_LVL_ERR, "socketpair failed: %s", std::strerror(errno));
        return 1;
    }
    int state = INIT_SELECTING;
    uint32_t requested = 0;
    uint32_t server = 0;
    int packet_num = 0;
    int listen_mode = LISTEN_RAW;
    UniqueFd listen_fd;
    apply_deconfig(cfg);
    long timeout = uptime_seconds();

    auto change_listen_mode = [&](int mode) {
        listen_mode = mode;
        listen_fd.reset();
    };

    for (;;) {
        const long now = uptime_seconds();
        const long left = timeout == kNever ? -1 : (timeout > now ? timeout - now : 0);
        std::printf("\nDHCP_TEST::tv_sec=%ld... listen_mode=%d....stat=%d\n", left, listen_mode, state);

        if (listen_mode != LISTEN_NONE && !listen_fd.ok()) {
            listen_fd = listen_mode == LISTEN_KERNEL ? open_kernel_listener(cfg.ifname)
                                                     : open_raw_listener(cfg.ifindex);
            if (!listen_fd.ok()) {
                dhcp_log(LOG_LVL_ERR, "FATAL: couldn't listen on socket, %s", std::strerror(errno));
                return 1;
            }
        }

        int ready = 0;
        fd_set rfds;
        FD_ZERO(&rfds);
        if (left != 0) {
            FD_SET(g_signal_pipe[0], &rfds);
            int maxfd = g_signal_pipe[0];
            if (listen_fd.ok()) {
                FD_SET(listen_fd.fd, &rfds);
                if (listen_fd.fd > maxfd)
                    maxfd = listen_fd.fd;
            }
            timeval tv {left, 0};
            ready = select(maxfd + 1, &rfds, nullptr, nullptr, left < 0 ? nullptr : &tv);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                dhcp_log(LOG_LVL_ERR, "select failed: %s", std::strerror(errno));
                return 1;
            }
        }

        if (ready == 0) {
            // The next action is due.
            if (state == INIT_SELECTING) {
                std::printf("####INIT_SELECTING DHCP\n");
                if (packet_num >= 15) {
                    std::printf("exit...dhcp..\n");
                    return 1;
                }
                std::printf("DHCP_TEST::xid=%ld.............\n", static_cast<long>(DHCP_XID));
                DhcpMessage msg;
                build_discover(&msg, cfg.mac, requested);
                dhcp_log(LOG_LVL_DEBUG, "Sending discover...");
                send_broadcast(cfg, msg);
                timeout = uptime_seconds() + (packet_num == 2 ? 4 : 2);
                ++packet_num;
            } else if (state == REQUESTING) {
                std::printf("####REQUESTING DHCP\n");
                if (packet_num >= 15) {
                    state = INIT_SELECTING;
                    requested = 0;
                    packet_num = 0;
                    change_listen_mode(LISTEN_RAW);
                    timeout = uptime_seconds();
                    std::printf("DHCP_TEST::no answer to the REQUESTs, back to INIT_SELECTING\n");
                    continue;
                }
                std::printf("DHCP_TEST::packet_num=%d.............\n", packet_num);
                DhcpMessage msg;
                build_request(&msg, cfg.mac, requested, server);
                dhcp_log(LOG_LVL_DEBUG, "Sending select for %s...", ip_text(requested).c_str());
                send_broadcast(cfg, msg);
                timeout = uptime_seconds() + (packet_num == 2 ? 10 : 2);
                ++packet_num;
            } else {
                timeout = kNever;
            }
            continue;
        }

        if (listen_fd.ok() && FD_ISSET(listen_fd.fd, &rfds)) {
            uint8_t buf[2048];
            bool checksum_ready = true;
            const ssize_t n = listen_mode == LISTEN_RAW ? read_raw(listen_fd.fd, buf, sizeof buf, &checksum_ready)
                                                        : read(listen_fd.fd, buf, sizeof buf);
            DhcpMessage msg;
            RawResult result = RawResult::not_for_us;
            if (n < 0) {
                if (errno != EINTR)
                    listen_fd.reset(); // reopened in the next pass
                if (listen_mode == LISTEN_RAW)
                    usleep(500000);
                continue;
            }
            if (listen_mode == LISTEN_RAW) {
                result = read_raw_packet(buf, static_cast<size_t>(n), &msg, checksum_ready);
                if (result == RawResult::bad_checksum) {
                    listen_fd.reset();
                    usleep(500000);
                    continue;
                }
            } else {
                result = read_udp_payload(buf, static_cast<size_t>(n), &msg);
            }
            if (result != RawResult::ok)
                continue;
            // Only replies to this client's conversation count.
            if (ntohl(msg.xid) != DHCP_XID || std::memcmp(msg.chaddr, cfg.mac, 6) != 0)
                continue;
            const uint8_t type = message_type(msg);
            if (type == 0)
                continue;

            if (state == INIT_SELECTING && type == DHCPOFFER) {
                uint32_t server_id = 0;
                if (get_u32_option(msg, OPT_SERVER_ID, &server_id)) {
                    server = server_id;
                    requested = msg.yiaddr;
                    state = REQUESTING;
                    timeout = uptime_seconds();
                    packet_num = 0;
                }
            } else if (state == REQUESTING && type == DHCPACK) {
                const unsigned long lease_time = lease_seconds(msg);
                dhcp_log(LOG_LVL_INFO, "Lease of ipaddr %s obtained, lease time %lu", ip_text(msg.yiaddr).c_str(),
                         lease_time);
                apply_lease(cfg, msg, lease);
                state = BOUND;
                change_listen_mode(LISTEN_NONE);
                return 0;
            } else if (state == REQUESTING && type == DHCPNAK) {
                dhcp_log(LOG_LVL_INFO, "Received DHCP NAK");
                apply_lease(cfg, msg, lease);
                state = INIT_SELECTING;
                requested = 0;
                packet_num = 0;
                change_listen_mode(LISTEN_RAW);
                sleep(3);
                timeout = uptime_seconds();
            }
            continue;
        }

        if (FD_ISSET(g_signal_pipe[0], &rfds)) {
            int32_t sig = 0;
            if (recv(g_signal_pipe[0], &sig, sizeof sig, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof sig))
                continue;
            if (sig == SIGUSR1) {
                dhcp_log(LOG_LVL_INFO, "Performing a DHCP renew");
                change_listen_mode(LISTEN_RAW);
                state = INIT_SELECTING;
                packet_num = 0;
                timeout = uptime_seconds();
            } else if (sig == SIGUSR2) {
                dhcp_log(LOG_LVL_INFO, "Entering released state");
                change_listen_mode(LISTEN_NONE);
                state = RELEASED;
                timeout = kNever;
            } else if (sig == SIGTERM) {
                dhcp_log(LOG_LVL_INFO, "Received SIGTERM");
                return 1;
            }
        }
    }
}
