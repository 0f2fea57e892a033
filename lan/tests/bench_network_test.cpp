// The network of a whole keyboard process on the bench: netkeyboard-sim in
// its namespace, first in DHCP mode against the bench's DHCP server, then in
// static mode with the ARP announce and the cable pulled and plugged.
#include "sim/bench/bench.h"
#include "sim/bench/control_client.h"

#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

bool wait_for_count(const std::string& path, const std::string& what, int times, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (count_of(read_file(path), what) >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::vector<Bytes> read_pcap(const std::string& path)
{
    std::vector<Bytes> frames;
    const std::string data = read_file(path);
    for (size_t pos = 24; pos + 16 <= data.size();) {
        uint32_t incl = 0;
        std::memcpy(&incl, data.data() + pos + 8, 4);
        pos += 16;
        if (pos + incl > data.size())
            break;
        frames.emplace_back(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + incl));
        pos += incl;
    }
    return frames;
}

class LanBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the bench test of the network runs as root";
        char tmpl[] = "/tmp/nk-lan-bench-XXXXXX";
        dir_ = mkdtemp(tmpl);
        BenchOptions o;
        o.state_dir = dir_ + "/state";
        o.keyboards = 1;
        o.dhcp_server = true;
        o.dhcp_router = "192.168.1.254";
        o.dhcp_dns = "192.168.1.53,192.168.1.54";
        o.start_keyboards = false;
        o.firmware = NK_TEST_FIRMWARE;
        ASSERT_TRUE(bench_start(o)) << bench_error();
        log_ = keyboard_log_path(1);
    }
    void TearDown() override
    {
        if (bench_running())
            bench_stop(1000);
        if (!dir_.empty() && getenv("NK_KEEP_TEST_DIR") == nullptr)
            std::filesystem::remove_all(dir_);
    }

    pid_t capture(const std::string& pcap, const std::string& filter)
    {
        const std::string log = pcap + ".log";
        const pid_t pid = lan_spawn({"tcpdump", "-i", "br0", "--immediate-mode", "-B", "32768", "-U", "-n", "-w",
                                     pcap, filter},
                                    log);
        EXPECT_TRUE(wait_for_count(log, "listening on", 1, 5000)) << read_file(log);
        return pid;
    }
    std::vector<Bytes> stop_capture(pid_t pid, const std::string& pcap)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return read_pcap(pcap);
    }
    std::string in_keyboard(const std::vector<std::string>& argv)
    {
        std::string out;
        keyboard_exec(1, argv, &out);
        return out;
    }

    std::string dir_;
    std::string log_;
};

TEST_F(LanBench, DhcpLeaseThenStaticAnnounceAndCable)
{
    // DHCP mode (the factory setting) against the bench's server.
    const std::string dhcp_pcap = dir_ + "/dhcp.pcap";
    const pid_t dhcp_cap = capture(dhcp_pcap, "udp port 67 or udp port 68");
    ASSERT_TRUE(keyboard_start(1));
    ASSERT_TRUE(wait_for_count(log_, "After reconfig net ,mac=", 1, 20000)) << read_file(log_);
    const std::string boot = read_file(log_);
    EXPECT_NE(boot.find("##################################################dhcp_connected......."), std::string::npos);
    const std::string addr = in_keyboard({"ip", "-4", "-o", "addr", "show", "eth0"});
    EXPECT_NE(addr.find("inet 192.168.1.1"), std::string::npos) << addr; // .100 to .199
    EXPECT_NE(in_keyboard({"ip", "route"}).find("default via 192.168.1.254 dev eth0"), std::string::npos);
    // The leased first DNS server, then the fixed second one.
    EXPECT_EQ(read_file(keyboard_root(1) + "/etc/resolv.conf"), "nameserver 192.168.1.53\nnameserver 8.8.8.8");
    int requests = 0;
    for (const Bytes& f : stop_capture(dhcp_cap, dhcp_pcap)) {
        // Ethernet, IPv4, UDP to 67, DHCP: xid at 46, options from 282.
        if (f.size() < 282 + 3 || f[36] != 0 || f[37] != 67)
            continue;
        std::set<int> codes;
        bool request = false;
        for (size_t i = 282; i + 1 < f.size() && f[i] != 255; i += (f[i] == 0 ? 1u : 2u + f[i + 1])) {
            if (f[i] == 0)
                continue;
            codes.insert(f[i]);
            request = request || (f[i] == 53 && f[i + 2] == 3);
        }
        if (!request)
            continue;
        ++requests;
        EXPECT_EQ((Bytes(f.begin() + 46, f.begin() + 50)), (Bytes {0, 0, 0, 10}));
        EXPECT_TRUE(codes.count(50) && codes.count(54));
    }
    EXPECT_EQ(requests, 1);

    // Static mode: the stored address 192.168.1.212 with the factory gateway
    // (a DHCP-mode save never writes the address fields).
    ASSERT_TRUE(keyboard_stop(1, SIGKILL, 5000));
    const std::string net_conf = keyboard_root(1) + "/mnt/mtd/net_conf";
    std::string conf = read_file(net_conf);
    const size_t line = conf.find("conn_mod 1\n");
    ASSERT_NE(line, std::string::npos) << conf;
    conf.replace(line, 11, "conn_mod 0\n");
    std::ofstream(net_conf, std::ios::trunc) << conf;

    const std::string arp_pcap = dir_ + "/arp.pcap";
    const pid_t arp_cap = capture(arp_pcap, "arp");
    ASSERT_TRUE(keyboard_start(1));
    ASSERT_TRUE(wait_for_count(log_, "[send_update_arp] g_net_mac=", 2, 20000)) << read_file(log_);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(in_keyboard({"ip", "-4", "-o", "addr", "show", "eth0"}).find("inet 192.168.1.212/24"), std::string::npos);
    EXPECT_NE(in_keyboard({"ip", "route"}).find("default via 192.168.1.1 dev eth0"), std::string::npos);

    ASSERT_TRUE(cable(1, false));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(cable(1, true));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string all = read_file(log_);
    // One bring-up per start, none for the re-plug.
    EXPECT_EQ(count_of(all, "eth0 stat up===================================================thread\n"), 4);
    EXPECT_EQ(count_of(all, "[send_update_arp] g_net_mac="), 2);

    std::set<int> targets;
    int announces = 0;
    for (const Bytes& f : stop_capture(arp_cap, arp_pcap)) {
        const Bytes own = {192, 168, 1, 212};
        if (f.size() != 60 || Bytes(f.begin() + 28, f.begin() + 32) != own || f[21] != 1)
            continue;
        ++announces;
        targets.insert(f[41]);
    }
    EXPECT_EQ(announces, 254);
    EXPECT_EQ(targets.size(), 254u);
    EXPECT_EQ(targets.count(212), 0u);
}

// The DHCP lease is taken with the MAC the keyboard keeps (its stored one,
// not the one eth0 had when the process started), so a reboot finds the
// same lease and the announce names the address under the MAC it was
// leased to.
TEST_F(LanBench, DhcpLeaseWithTheStoredMacSurvivesAReboot)
{
    const std::string pcap = dir_ + "/dhcp.pcap";
    const pid_t cap = capture(pcap, "udp port 67 or udp port 68");
    ASSERT_TRUE(keyboard_start(1));
    ASSERT_TRUE(wait_for_count(log_, "[send_update_arp] g_net_mac=", 1, 30000)) << read_file(log_);
    const std::string mddns = read_file(keyboard_root(1) + "/mnt/mtd/mddns");
    ASSERT_EQ(mddns.compare(0, 10, "byMACAddr "), 0) << mddns;
    std::string stored = mddns.substr(10, 17);
    const std::string first = in_keyboard({"ip", "-4", "-o", "addr", "show", "eth0"});
    ASSERT_NE(first.find("inet 192.168.1.1"), std::string::npos) << first;
    const std::string address = first.substr(first.find("inet ") + 5, first.find('/') - first.find("inet ") - 5);

    EXPECT_EQ(control_request(keyboard_state_dir(1), "reboot-request"), "{\"ok\":true}");
    ASSERT_TRUE(keyboard_wait_starts(1, 2, 15000));
    ASSERT_TRUE(wait_for_count(log_, "[send_update_arp] g_net_mac=", 2, 30000)) << read_file(log_);
    EXPECT_NE(in_keyboard({"ip", "-4", "-o", "addr", "show", "eth0"}).find("inet " + address + "/"), std::string::npos)
        << "the same address after the reboot";
    for (char& c : stored)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(count_of(read_file(log_), "[send_update_arp] g_net_mac=" + stored + " g_net_ipaddr=" + address + " "), 2)
        << read_file(log_);

    // Every DHCP message of both starts came from, and names, the stored MAC.
    Bytes mac;
    for (size_t i = 0; i < 17; i += 3)
        mac.push_back(static_cast<unsigned char>(std::stoi(stored.substr(i, 2), nullptr, 16)));
    int sent = 0;
    for (const Bytes& f : stop_capture(cap, pcap)) {
        if (f.size() < 76 || f[36] != 0 || f[37] != 67)
            continue;  // Ethernet, IPv4, UDP to the server's port 67 only
        ++sent;
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), mac) << "Ethernet source";
        EXPECT_EQ(Bytes(f.begin() + 70, f.begin() + 76), mac) << "BOOTP chaddr";
    }
    EXPECT_GE(sent, 4) << "a DISCOVER and a REQUEST on each start";
}

} // namespace
