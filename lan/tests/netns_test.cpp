// The network code on a real eth0 in a private network namespace: the
// static bring-up with its ARP sweep and cable handling, and the DHCP client
// against dnsmasq and against a scripted responder.
#include "config/equinfo.h"
#include "config/netcfg.h"
#include "lan/dhcp_client.h"
#include "lan/if_ops.h"
#include "lan/linkstat.h"
#include "lan/net_config.h"
#include "lan/net_status.h"
#include "lan/tests/netns_fixture.h"
#include "sim/backend/test_root.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

const char kMac[] = "00:84:0a:0b:0c:0d";
const unsigned char kMacBytes[6] = {0x00, 0x84, 0x0a, 0x0b, 0x0c, 0x0d};

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <typename Pred>
bool wait_until(Pred pred, int timeout_ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

int count_of(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        ++n;
    return n;
}

// Options of a captured DHCP frame (Ethernet, IPv4 without options, UDP).
std::map<int, Bytes> dhcp_options(const Bytes& f, uint32_t* xid)
{
    std::map<int, Bytes> opts;
    const size_t base = 14 + 20 + 8;
    if (f.size() < base + 240)
        return opts;
    std::memcpy(xid, f.data() + base + 4, 4);
    *xid = ntohl(*xid);
    for (size_t i = base + 240; i < f.size() && f[i] != 255;) {
        if (f[i] == 0) {
            ++i;
            continue;
        }
        if (i + 1 >= f.size() || i + 2 + f[i + 1] > f.size())
            break;
        opts[f[i]] = Bytes(f.begin() + static_cast<long>(i + 2), f.begin() + static_cast<long>(i + 2 + f[i + 1]));
        i += 2u + f[i + 1];
    }
    return opts;
}

// Captures standard output for a stretch of a test; what was captured is
// shown on standard error if the test leaves early (a failed assertion).
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        if (!taken_)
            take();
    }
    // Failure messages written meanwhile are in the capture: echo it then.
    std::string take()
    {
        taken_ = true;
        std::string out = ::testing::internal::GetCapturedStdout();
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "%s", out.c_str());
        return out;
    }

private:
    bool taken_ = false;
};

class LanNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!lan.start(&why))
            GTEST_SKIP() << why;
        root = lan.dir() + "/root";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/etc").c_str(), 0755);
        mkdir((root + "/mnt").c_str(), 0755);
        mkdir((root + "/mnt/mtd").c_str(), 0755);
        nk_set_root(root.c_str());
    }

    // The loaded configuration: g_netcfg_bak as the load leaves it.
    void records(int conn_mod, const char* ip, const char* gateway)
    {
        NetConfig c {};
        c.web_port = 80;
        c.conn_mod = static_cast<uint8_t>(conn_mod);
        std::snprintf(c.ipcamIP, sizeof c.ipcamIP, "%s", ip);
        std::snprintf(c.ipcamIPMask, sizeof c.ipcamIPMask, "255.255.255.0");
        std::snprintf(c.ipcamGatewayIP, sizeof c.ipcamGatewayIP, "%s", gateway);
        std::snprintf(c.byMACAddr, sizeof c.byMACAddr, "%s", kMac);
        std::snprintf(c.dns0, sizeof c.dns0, "192.168.1.1");
        std::snprintf(c.dns1, sizeof c.dns1, "192.168.1.1");
        g_netcfg = c;
        g_netcfg_bak = c;
    }

    pid_t start_capture(const std::string& filter)
    {
        const std::string log = lan.dir() + "/tcpdump.log";
        const pid_t pid = lan.spawn({"tcpdump", "-i", "br0", "--immediate-mode", "-B", "32768", "-U", "-n", "-w", pcap(), filter}, log);
        EXPECT_TRUE(wait_for_text(log, "listening on", 5000)) << read_text(log);
        return pid;
    }
    std::vector<Bytes> stop_capture(pid_t pid)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lan.stop(pid, SIGINT);
        return read_pcap(pcap());
    }
    std::string pcap() const { return lan.dir() + "/capture.pcap"; }

    pid_t start_responder(const std::string& mode)
    {
        const pid_t pid = lan.spawn({"/usr/bin/python3", NK_LAN_TEST_DIR "/dhcp_responder.py", mode, responder_log()},
                                    lan.dir() + "/responder.out");
        EXPECT_TRUE(wait_for_text(responder_log(), "\"ready\"", 20000)) << read_text(lan.dir() + "/responder.out");
        return pid;
    }
    std::string responder_log() const { return lan.dir() + "/responder.log"; }
    std::vector<std::string> responder_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_text(responder_log()));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    std::string resolver() const { return read_text(root + "/etc/resolv.conf"); }

    // The link monitor runs for the rest of its process: a test that starts
    // it must be the only one in the process (ctest runs each on its own).
    static bool monitor_free() { return g_exit_linkstat_thread == 0; }

    TestLan lan;
    std::string root;
};

// A number field of a responder log line; its "t" is seconds since the
// responder's "start".
double number_after(const std::string& line, const std::string& key)
{
    const size_t p = line.find(key);
    return p == std::string::npos ? -1 : std::stod(line.substr(p + key.size()));
}

double line_time(const std::string& line) { return number_after(line, "\"t\": "); }

// On the responder's clock: seconds since the epoch.
double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(LanNetns, DhcpLeaseFromDnsmasqIsAppliedAndKept)
{
    const std::string d = lan.dir();
    lan.spawn({"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--group=root",
               "--interface=br0", "--bind-interfaces", "--port=0", "--log-dhcp",
               "--dhcp-range=192.168.1.100,192.168.1.150,255.255.255.0,1h", "--dhcp-option=3,192.168.1.1",
               "--dhcp-option=6,192.168.1.1,192.168.1.2", "--dhcp-leasefile=" + d + "/leases",
               "--pid-file=" + d + "/dnsmasq.pid"},
              d + "/dnsmasq.log");
    ASSERT_TRUE(wait_for_text(d + "/dnsmasq.log", "DHCP, IP range", 5000)) << read_text(d + "/dnsmasq.log");
    const pid_t cap = start_capture("udp port 67 or udp port 68");
    records(1, "192.168.1.212", "192.168.1.1");

    const auto t0 = Clock::now();
    EXPECT_EQ(IPCAM_set_net_config(), 0);
    EXPECT_LT(seconds_since(t0), 6.0);

    const std::string leased = g_netcfg.ipcamIP;
    EXPECT_EQ(leased.rfind("192.168.1.1", 0), 0u) << leased; // 192.168.1.100 to .150
    EXPECT_EQ(eth0_address(), leased);
    EXPECT_STREQ(g_netcfg_bak.ipcamIP, leased.c_str());
    EXPECT_STREQ(g_netcfg_bak.ipcamIPMask, "255.255.255.0");
    EXPECT_STREQ(g_netcfg.dns0, "192.168.1.1");
    EXPECT_STREQ(g_netcfg.dns1, "8.8.8.8");
    EXPECT_EQ(get_default_gw(), "192.168.1.1");
    EXPECT_EQ(resolver(), "nameserver 192.168.1.1\nnameserver 8.8.8.8");
    EXPECT_NE(read_text(d + "/leases").find(leased), std::string::npos);

    int requests = 0;
    for (const Bytes& f : stop_capture(cap)) {
        uint32_t xid = 0;
        auto opts = dhcp_options(f, &xid);
        if (opts.count(53) == 0 || opts[53] != Bytes {3})
            continue;
        ++requests;
        EXPECT_EQ(xid, 10u);
        ASSERT_EQ(opts.count(50), 1u);
        ASSERT_EQ(opts.count(54), 1u);
        char req[16];
        inet_ntop(AF_INET, opts[50].data(), req, sizeof req);
        EXPECT_EQ(leased, req);
        EXPECT_EQ(opts[54], (Bytes {192, 168, 1, 1}));
    }
    EXPECT_EQ(requests, 1);

    // The rest of the bring-up thread: the read-back, then the monitor's
    // first pass, which in DHCP mode re-applies the lease from g_netcfg_bak.
    if (!monitor_free())
        GTEST_SKIP() << "the link monitor of an earlier test runs in this process; run this test on its own";
    StdoutCapture capture;
    EXPECT_EQ(getNetinfo(), 0);
    EXPECT_STREQ(g_equinfo.serverIP, leased.c_str());
    EXPECT_STREQ(g_netcfg.dns0, "192.168.1.1");
    EXPECT_STREQ(g_netcfg.dns1, "8.8.8.8");
    init_linkstat_thread();
    ASSERT_TRUE(wait_until([] { return g_net_status == 1 && g_eth0_plug_state == 1; }, 15000));
    const std::string out = capture.take();
    EXPECT_NE(out.find("[set_net_DHCP_reconfig]before memcpy g_netcfg_bak.ipcamIP=" + leased), std::string::npos);
    EXPECT_NE(out.find("After reconfig net ,mac=00:84:0A:0B:0C:0D"), std::string::npos);
    EXPECT_EQ(eth0_address(), leased);
    EXPECT_EQ(get_default_gw(), "192.168.1.1");
    EXPECT_EQ(resolver(), "nameserver 192.168.1.1\nnameserver 8.8.8.8");
}

TEST_F(LanNetns, AckWithoutLeaseTimeAndThreeDnsServers)
{
    start_responder("no-lease-time");
    records(1, "192.168.1.212", "192.168.1.1");
    StdoutCapture capture;
    DhcpLease lease;
    const int rc = dhcp_connect(&lease, 1);
    const std::string out = capture.take();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("error, No lease time with ACK, using 1 hour lease\n"), std::string::npos);
    EXPECT_NE(out.find("info, Lease of ipaddr 192.168.1.60 obtained, lease time 3600\n"), std::string::npos);
    EXPECT_NE(out.find("debug, Sending discover...\n"), std::string::npos);
    EXPECT_NE(out.find("debug, Sending select for 192.168.1.60...\n"), std::string::npos);
    EXPECT_EQ(eth0_address(), "192.168.1.60");
    EXPECT_EQ(lease.ip, "192.168.1.60");
    EXPECT_EQ(lease.mask, "255.255.255.0");
    EXPECT_EQ(lease.gateway, "192.168.1.1");
    EXPECT_EQ(lease.dns1, "10.0.0.3");
    EXPECT_EQ(lease.dns2, "10.0.0.2");
    EXPECT_EQ(resolver(), "nameserver 10.0.0.3\nnameserver 10.0.0.2");
    EXPECT_EQ(get_default_gw(), "192.168.1.1");

    // What the client sent: fixed xid, the framing and the REQUEST's options.
    for (const std::string& l : responder_lines()) {
        if (l.find("\"type\": ") == std::string::npos)
            continue;
        EXPECT_NE(l.find("\"xid\": 10,"), std::string::npos) << l;
        EXPECT_NE(l.find("\"ttl\": 64, \"len\": 576"), std::string::npos) << l;
        if (l.find("\"type\": 3") != std::string::npos) {
            EXPECT_NE(l.find("\"opts\": [53, 61, 60, 50, 54, 55]"), std::string::npos) << l;
            EXPECT_NE(l.find("\"server\": \"192.168.1.1\""), std::string::npos) << l;
        }
    }
}

TEST_F(LanNetns, OfferOfAnotherTransactionOrWithoutServerIdIsIgnored)
{
    start_responder("ignored-offers");
    records(1, "192.168.1.212", "192.168.1.1");
    DhcpLease lease;
    ASSERT_EQ(dhcp_connect(&lease, 1), 0);
    EXPECT_EQ(lease.ip, "192.168.1.99");
    EXPECT_EQ(eth0_address(), "192.168.1.99");
    int discovers = 0, requests = 0;
    for (const std::string& l : responder_lines()) {
        if (l.find("\"type\": 1,") != std::string::npos)
            ++discovers;
        if (l.find("\"type\": 3,") != std::string::npos) {
            ++requests;
            EXPECT_NE(l.find("\"req\": \"192.168.1.99\""), std::string::npos) << l;
        }
    }
    EXPECT_EQ(discovers, 3);
    EXPECT_EQ(requests, 1);
}

TEST_F(LanNetns, NakReturnsToSelectingAfterThreeSeconds)
{
    start_responder("nak");
    records(1, "192.168.1.212", "192.168.1.1");
    StdoutCapture capture;
    DhcpLease lease;
    const int rc = dhcp_connect(&lease, 1);
    const std::string out = capture.take();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("info, Received DHCP NAK\n"), std::string::npos);
    EXPECT_EQ(lease.ip, "192.168.1.51");
    EXPECT_EQ(eth0_address(), "192.168.1.51");

    double nak_at = -1, next_discover_at = -1;
    for (const std::string& l : responder_lines()) {
        if (l.find("\"sent\": \"nak\"") != std::string::npos)
            nak_at = line_time(l);
        else if (nak_at >= 0 && next_discover_at < 0 && l.find("\"type\": 1,") != std::string::npos)
            next_discover_at = line_time(l);
    }
    ASSERT_GE(nak_at, 0);
    ASSERT_GE(next_discover_at, 0);
    EXPECT_GE(next_discover_at - nak_at, 2.9);
    EXPECT_LT(next_discover_at - nak_at, 4.5);
}

TEST_F(LanNetns, NoServerGivesUpAfterFifteenDiscoversAndFallsBack)
{
    start_responder("silent");
    records(1, "192.168.1.212", "192.168.1.1");
    StdoutCapture capture;
    const auto t0 = Clock::now();
    IPCAM_set_net_config();
    const double took = seconds_since(t0);
    const double ended = wall_seconds();
    const std::string out = capture.take();
    EXPECT_NE(out.find("exit...dhcp..\n"), std::string::npos);
    EXPECT_NE(out.find("##################################################dhcp_failed......."), std::string::npos);
    EXPECT_GE(took, 30.0);
    double start = -1;
    std::vector<double> discovers;
    for (const std::string& l : responder_lines()) {
        if (l.find("\"type\": 1,") != std::string::npos)
            discovers.push_back(line_time(l));
        else if (l.find("\"ready\"") != std::string::npos)
            start = number_after(l, "\"start\": ");
    }
    EXPECT_EQ(discovers.size(), 15u);
    // The schedule on the wire: 2 s apart, 4 s after the third. Each wait
    // starts when the client has sent, so on a busy machine every gap is a
    // little late; a gap a whole second late is a wrong schedule.
    for (size_t i = 1; i < discovers.size(); ++i)
        EXPECT_LT(discovers[i] - discovers[i - 1], (i == 3 ? 4.0 : 2.0) + 1.0) << "gap before DISCOVER " << i + 1;
    // Giving up: 2 s after the last DISCOVER, then the fallback's bring-up
    // with its second of rest (about 3 s in all; a further wait of 2 s is
    // wrong).
    EXPECT_GT(start, 0);
    if (start > 0 && !discovers.empty()) {
        EXPECT_LT(ended - (start + discovers.back()), 4.5);
    }
    // The fallback: the last good configuration on the interface.
    EXPECT_EQ(eth0_address(), "192.168.1.212");
    EXPECT_EQ(get_default_gw(), "192.168.1.1");
    EXPECT_EQ(g_net_status, 1);
    EXPECT_EQ(g_cur_adapter_type, 1);
}

TEST_F(LanNetns, SignalsRenewReleaseAndEndTheConversation)
{
    records(1, "192.168.1.212", "192.168.1.1");
    StdoutCapture capture;
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(getpid(), SIGUSR2); // released: no more DISCOVERs
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        kill(getpid(), SIGUSR1); // renew: selecting again at once
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(getpid(), SIGTERM);
    });
    DhcpLease lease;
    const int rc = dhcp_connect(&lease, 1);
    signaller.join();
    const std::string out = capture.take();
    EXPECT_EQ(rc, 1);
    const size_t released = out.find("info, Entering released state\n");
    const size_t renew = out.find("info, Performing a DHCP renew\n");
    const size_t term = out.find("info, Received SIGTERM\n");
    ASSERT_NE(released, std::string::npos) << out;
    ASSERT_NE(renew, std::string::npos) << out;
    ASSERT_NE(term, std::string::npos) << out;
    EXPECT_LT(released, renew);
    EXPECT_LT(renew, term);
    EXPECT_EQ(count_of(out.substr(0, released), "debug, Sending discover..."), 1);
    EXPECT_EQ(count_of(out.substr(released, renew - released), "debug, Sending discover..."), 0);
    EXPECT_EQ(count_of(out.substr(renew, term - renew), "debug, Sending discover..."), 1);
    EXPECT_EQ(eth0_address(), ""); // deconfigured at the start, nothing leased
}

TEST_F(LanNetns, UncheckedValuesAreNotApplied)
{
    records(0, "1.2.3.4;reboot", "1.2.3.400");
    StdoutCapture capture;
    const int rc = eth0_up_pro();
    const std::string out = capture.take();
    EXPECT_EQ(rc, -1);
    EXPECT_NE(out.find("address \"1.2.3.4;reboot\" refused"), std::string::npos) << out;
    EXPECT_NE(out.find("gateway \"1.2.3.400\" refused"), std::string::npos) << out;
    EXPECT_EQ(eth0_address(), "");
    EXPECT_EQ(get_default_gw(), "");
    EXPECT_EQ(read_text(lan.dir() + "/programs.log"), "");

    records(0, "192.168.1.212", "192.168.1.1");
    std::snprintf(g_netcfg_bak.byMACAddr, sizeof g_netcfg_bak.byMACAddr, "00:84:0a:0b:0c:0d;x");
    StdoutCapture capture2;
    EXPECT_EQ(eth0_up_pro(), 0);
    const std::string out2 = capture2.take();
    EXPECT_NE(out2.find("MAC \"00:84:0a:0b:0c:0d;x\" refused"), std::string::npos) << out2;
    EXPECT_EQ(eth0_address(), "192.168.1.212");
}

TEST_F(LanNetns, UnreadableMacEndsTheWaitAfterFiveTries)
{
    records(0, "192.168.1.212", "192.168.1.1");
    if (!monitor_free())
        GTEST_SKIP() << "the link monitor of an earlier test runs in this process; run this test on its own";
    // Without the listing tool the MAC can never be read back.
    setenv("PATH", (lan.dir() + "/no-tools").c_str(), 1);
    StdoutCapture capture;
    const auto t0 = Clock::now();
    init_net_start(nullptr);
    ASSERT_TRUE(wait_until([] { return g_net_status == 1; }, 25000));
    const double took = seconds_since(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string out = capture.take();
    EXPECT_EQ(count_of(out, "Waite cur macaddr wire\n"), 5);
    EXPECT_GE(took, 18.0); // bring-up 1 s, 3 s, five 3-second waits
    EXPECT_NE(out.find("open FNetinfo1.sh fail\n"), std::string::npos); // so no announce
    EXPECT_EQ(eth0_address(), "192.168.1.212");
}

TEST_F(LanNetns, StaticBringUpAnnouncesOnceAndFollowsTheCable)
{
    const pid_t cap = start_capture("arp");
    records(0, "192.168.1.212", "0");
    if (!monitor_free())
        GTEST_SKIP() << "the link monitor of an earlier test runs in this process; run this test on its own";
    StdoutCapture capture;
    init_net_start(nullptr);
    ASSERT_TRUE(wait_until([] { return g_net_status == 1; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(eth0_address(), "192.168.1.212");
    EXPECT_EQ(get_default_gw(), "192.168.1.1");
    EXPECT_STREQ(g_netcfg.ipcamGatewayIP, "192.168.1.1");
    EXPECT_STREQ(g_netcfg.byMACAddr, "00:84:0A:0B:0C:0D");
    EXPECT_STREQ(g_equinfo.sSerialNumber, "00840a0b0c0d");
    EXPECT_NE(read_text(root + "/mnt/mtd/equinfo_conf").find("sSerialNumber 00840a0b0c0d\n"), std::string::npos);
    EXPECT_EQ(g_eth0_plug_state, 1);

    lan.cable(false);
    EXPECT_TRUE(wait_until([] { return g_net_status == 0; }, 3000));
    EXPECT_EQ(g_eth0_plug_state, 0);
    lan.cable(true);
    EXPECT_TRUE(wait_until([] { return g_net_status == 1; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string out = capture.take();
    // The read-back at start found no address yet: it fails after the MAC
    // and serial number were refreshed.
    const size_t no_address = out.find("==========0 inet addr  Bcast:NULL\n");
    EXPECT_NE(no_address, std::string::npos);
    EXPECT_LT(out.find("::get macaddr 1::"), no_address);
    EXPECT_EQ(count_of(out, "[eth0_up_pro]0before memcpy"), 1) << out;
    EXPECT_EQ(count_of(out, "[send_update_arp] g_net_mac=00:84:0A:0B:0C:0D g_net_ipaddr=192.168.1.212 type=1"), 1);

    std::set<int> targets;
    int announces = 0;
    for (const Bytes& f : stop_capture(cap)) {
        if (f.size() < 42 || std::memcmp(f.data() + 6, kMacBytes, 6) != 0)
            continue;
        ++announces;
        SCOPED_TRACE(announces);
        ASSERT_EQ(f.size(), 60u);
        const Bytes head(f.begin(), f.begin() + 42);
        Bytes expected = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        expected.insert(expected.end(), kMacBytes, kMacBytes + 6);
        const Bytes fixed = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
        expected.insert(expected.end(), fixed.begin(), fixed.end());
        expected.insert(expected.end(), kMacBytes, kMacBytes + 6);
        const Bytes own = {192, 168, 1, 212};
        expected.insert(expected.end(), own.begin(), own.end());
        for (int i = 0; i < 6; ++i)
            expected.push_back(0xff);
        expected.insert(expected.end(), {192, 168, 1});
        expected.push_back(f[41]);
        EXPECT_EQ(head, expected);
        EXPECT_EQ(Bytes(f.begin() + 42, f.end()), Bytes(18, 0));
        targets.insert(f[41]);
    }
    EXPECT_EQ(announces, 254);
    std::set<int> wanted;
    for (int i = 1; i <= 255; ++i)
        if (i != 212)
            wanted.insert(i);
    EXPECT_EQ(targets, wanted);

    // A failing link query ends the monitor for good; the status stays.
    StdoutCapture capture2;
    ASSERT_EQ(run_here({"ip", "link", "del", "eth0"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string end = capture2.take();
    EXPECT_NE(end.find("eth0 stat error  in thread_linkstat_pro()\nexit  thread_linkstat_pro\n"), std::string::npos)
        << end;
    EXPECT_EQ(g_net_status, 1);
}

} // namespace
