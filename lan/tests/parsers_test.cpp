// The read-back parsers and the value checks, on fixture texts.
#include "lan/addr_check.h"
#include "lan/ifconfig_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kListing[] =
    "eth0      Link encap:Ethernet  HWaddr 02:FC:00:00:0A:01  \n"
    "          inet addr:192.168.1.212  Bcast:192.168.1.255  Mask:255.255.255.0\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
    "          RX packets:10 errors:0 dropped:0 overruns:0 frame:0\n";

TEST(LanIfconfigText, ReadsAddressMaskAndMacOfEth0)
{
    const InetFields f = parse_inet_fields(kListing);
    ASSERT_EQ(f.result, InetParse::ok);
    EXPECT_EQ(f.address, "192.168.1.212");
    EXPECT_EQ(f.netmask, "255.255.255.0");

    const MacField m = parse_eth0_hwaddr(kListing);
    ASSERT_EQ(m.result, MacParse::ok);
    EXPECT_EQ(m.mac, "02:FC:00:00:0A:01");
    EXPECT_EQ(serial_from_mac(m.mac), "02fc00000a01");
    EXPECT_EQ(parse_first_hwaddr(kListing), "02:FC:00:00:0A:01");
}

TEST(LanIfconfigText, MissingFieldsFailWithTheirReason)
{
    struct Case {
        const char* text;
        InetParse inet;
        MacParse mac;
    } cases[] = {
        // An interface without an address has neither "inet addr" nor "Bcast".
        {"eth0      Link encap:Ethernet  HWaddr 02:FC:00:00:0A:01\n          UP BROADCAST  MTU:1500\n",
         InetParse::no_inet_or_bcast, MacParse::ok},
        // Point-to-point style listing: address and mask but no Bcast.
        {"eth0      Link encap:Ethernet  HWaddr 02:FC:00:00:0A:01\n          inet addr:10.0.0.1  Mask:255.0.0.0\n",
         InetParse::no_inet_or_bcast, MacParse::ok},
        {"eth0      Link encap:Ethernet  HWaddr 02:FC:00:00:0A:01\n          inet addr:10.0.0.1  Bcast:10.255.255.255\n",
         InetParse::no_mask, MacParse::ok},
        {"eth0      Link encap:Ethernet\n          inet addr:10.0.0.1  Bcast:10.0.0.255  Mask:255.255.255.0\n",
         InetParse::ok, MacParse::no_hwaddr},
        {"lo        Link encap:Local Loopback  HWaddr 00:00:00:00:00:00\n", InetParse::no_inet_or_bcast,
         MacParse::no_eth0},
        {"", InetParse::no_inet_or_bcast, MacParse::no_eth0},
        // Cut off right after the markers.
        {"eth0 HWaddr", InetParse::no_inet_or_bcast, MacParse::ok},
        {"inet addr:1.2.3.4  Bcast:1.2.3.255  Mask:", InetParse::no_mask, MacParse::no_eth0},
        {"inet addr:  Bcast:1.2.3.255  Mask:255.0.0.0", InetParse::no_inet_or_bcast, MacParse::no_eth0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_inet_fields(c.text).result, c.inet);
        EXPECT_EQ(parse_eth0_hwaddr(c.text).result, c.mac);
    }
    // A cut-off MAC is returned as far as it goes and yields no serial.
    const MacField m = parse_eth0_hwaddr("eth0 HWaddr 02:FC:00");
    EXPECT_EQ(m.mac, "02:FC:00");
    EXPECT_EQ(serial_from_mac(m.mac), "");
}

TEST(LanResolvConf, FirstTwoNameserversInOrder)
{
    const DnsServers d = parse_resolv_conf("# generated\nsearch lan\nnameserver 10.0.0.1\n"
                                           "  nameserver\t10.0.0.2  # second\nnameserver 10.0.0.3\n");
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.server[0], "10.0.0.1");
    EXPECT_EQ(d.server[1], "10.0.0.2");

    // The file as this program writes it: no final newline.
    const DnsServers w = parse_resolv_conf("nameserver 192.168.1.1\nnameserver 8.8.8.8");
    ASSERT_EQ(w.count, 2);
    EXPECT_EQ(w.server[1], "8.8.8.8");

    // A very long line and a long value are read safely; values are cut to
    // the 15 characters a record field holds.
    const std::string long_line = "nameserver " + std::string(100000, '9') + "\nnameserver 1.1.1.1";
    const DnsServers l = parse_resolv_conf(long_line);
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(l.server[0], std::string(15, '9'));
    EXPECT_EQ(l.server[1], "1.1.1.1");

    EXPECT_EQ(parse_resolv_conf("nameserver\nnameservers 1.2.3.4\n").count, 0);
}

TEST(LanProcNetRoute, FindsTheFirstUpDefaultRoute)
{
    const char header[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string table = std::string(header) +
                              "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                              "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" // not up
                              "eth0\t00000000\t0201A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const DefaultRoute r = parse_default_route(table);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.gateway, "192.168.1.2");

    EXPECT_FALSE(parse_default_route(std::string(header) +
                                     "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n")
                     .found);
    const DefaultRoute bad = parse_default_route(std::string(header) + "eth0\tzz\n");
    EXPECT_FALSE(bad.found);
    EXPECT_TRUE(bad.parse_error);
}

TEST(LanAddressCheck, OnlyPlainDottedQuadsAndMacsPass)
{
    for (const char* good : {"0.0.0.0", "192.168.1.212", "255.255.255.255", "1.2.3.4"})
        EXPECT_TRUE(is_ipv4_text(good)) << good;
    for (const char* bad : {"1.2.3.4;reboot", "1.2.3.400", "1.2.3", "1.2.3.4.5", "", "0", "1.2.3.4 ",
                            " 1.2.3.4", "1..3.4", "1.2.3.0004", "a.b.c.d", "1.2.3.4\n", "-1.2.3.4"})
        EXPECT_FALSE(is_ipv4_text(bad)) << bad;

    uint32_t a = 0;
    ASSERT_TRUE(parse_ipv4("192.168.1.212", &a));
    char text[16];
    format_ipv4(a, text);
    EXPECT_STREQ(text, "192.168.1.212");

    EXPECT_TRUE(is_mac_text("00:84:0a:1B:2c:3D"));
    for (const char* bad : {"00:84:0a:1b:2c", "00:84:0a:1b:2c:3d:", "0084:0a:1b:2c:3d", "00:84:0a:1b:2c:3g",
                            "00:84:0a:1b:2c:3d;reboot", ""})
        EXPECT_FALSE(is_mac_text(bad)) << bad;

    // The announce's MAC conversion: colons optional, any case.
    uint8_t mac[6];
    ASSERT_TRUE(parse_mac("0084aBcD0102", mac));
    EXPECT_EQ(mac[2], 0xab);
    EXPECT_FALSE(parse_mac("00:84:zz:cd:01:02", mac));
}

} // namespace
