// DHCP messages: what the client sends, and how replies are read and
// checked before anything in them is used.
#include "lan/dhcp_packet.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

const uint8_t kMac[6] = {0x00, 0x84, 0x01, 0x02, 0x03, 0x04};

uint32_t ip(const char* text) { return inet_addr(text); }

// The option codes of a message's option field, in order.
std::vector<int> option_codes(const DhcpMessage& m)
{
    std::vector<int> codes;
    for (size_t i = 0; i < DHCP_OPTIONS_LEN && m.options[i] != OPT_END;) {
        if (m.options[i] == OPT_PAD) {
            ++i;
            continue;
        }
        codes.push_back(m.options[i]);
        i += 2u + m.options[i + 1];
    }
    return codes;
}

// A server reply with raw option bytes.
DhcpMessage reply(uint8_t type, std::initializer_list<uint8_t> extra_options, uint32_t xid = DHCP_XID)
{
    DhcpMessage m {};
    m.op = 2;
    m.htype = 1;
    m.hlen = 6;
    m.xid = htonl(xid);
    m.yiaddr = ip("192.168.1.50");
    std::memcpy(m.chaddr, kMac, 6);
    m.cookie = htonl(DHCP_MAGIC);
    size_t i = 0;
    m.options[i++] = OPT_MESSAGE_TYPE;
    m.options[i++] = 1;
    m.options[i++] = type;
    for (uint8_t b : extra_options)
        m.options[i++] = b;
    m.options[i] = OPT_END;
    return m;
}

// The reply as the raw listener receives it: an IPv4/UDP datagram from the
// server carrying the first `payload_len` bytes of the message.
std::vector<uint8_t> datagram(const DhcpMessage& m, size_t payload_len = 300, bool udp_checksum = true)
{
    std::vector<uint8_t> buf(sizeof(IpHeader) + sizeof(UdpHeader) + payload_len);
    IpHeader iph {};
    UdpHeader udp {};
    iph.version_ihl = 0x45;
    iph.ttl = 64;
    iph.protocol = IPPROTO_UDP;
    iph.saddr = ip("192.168.1.1");
    iph.daddr = ip("255.255.255.255");
    iph.tot_len = htons(static_cast<uint16_t>(buf.size()));
    udp.source = htons(67);
    udp.dest = htons(68);
    udp.len = htons(static_cast<uint16_t>(sizeof udp + payload_len));
    std::memcpy(buf.data() + sizeof iph + sizeof udp, &m, payload_len < sizeof m ? payload_len : sizeof m);
    if (udp_checksum) {
        std::vector<uint8_t> pseudo(12 + sizeof udp + payload_len);
        std::memcpy(pseudo.data(), &iph.saddr, 4);
        std::memcpy(pseudo.data() + 4, &iph.daddr, 4);
        pseudo[9] = IPPROTO_UDP;
        std::memcpy(pseudo.data() + 10, &udp.len, 2);
        std::memcpy(pseudo.data() + 12, &udp, sizeof udp);
        std::memcpy(pseudo.data() + 20, buf.data() + 28, payload_len);
        udp.check = inet_checksum(pseudo.data(), pseudo.size());
    }
    iph.check = inet_checksum(&iph, sizeof iph);
    std::memcpy(buf.data(), &iph, sizeof iph);
    std::memcpy(buf.data() + sizeof iph, &udp, sizeof udp);
    return buf;
}

TEST(LanDhcpSend, DiscoverAndRequestCarryTheClientOptions)
{
    DhcpMessage d;
    build_discover(&d, kMac, 0);
    EXPECT_EQ(ntohl(d.xid), 10u);
    EXPECT_EQ(ntohl(d.cookie), DHCP_MAGIC);
    EXPECT_EQ(0, std::memcmp(d.chaddr, kMac, 6));
    EXPECT_EQ(option_codes(d), (std::vector<int> {53, 61, 60, 55}));
    EXPECT_EQ(message_type(d), DHCPDISCOVER);

    const OptionValue id = get_option(d, OPT_CLIENT_ID);
    ASSERT_EQ(id.len, 7);
    EXPECT_EQ(id.data[0], 1);
    EXPECT_EQ(0, std::memcmp(id.data + 1, kMac, 6));
    const OptionValue vc = get_option(d, OPT_VENDOR_CLASS);
    ASSERT_EQ(vc.len, 13);
    EXPECT_EQ(0, std::memcmp(vc.data, "brivane0.0.1\0", 13));
    const OptionValue prl = get_option(d, OPT_PARAM_REQUEST);
    ASSERT_EQ(prl.len, 10);
    EXPECT_EQ(std::vector<uint8_t>(prl.data, prl.data + 10),
              (std::vector<uint8_t> {1, 3, 6, 12, 15, 17, 28, 40, 41, 42}));

    build_discover(&d, kMac, ip("192.168.1.50"));
    EXPECT_EQ(option_codes(d), (std::vector<int> {53, 61, 60, 50, 55}));

    DhcpMessage r;
    build_request(&r, kMac, ip("192.168.1.50"), ip("192.168.1.1"));
    EXPECT_EQ(option_codes(r), (std::vector<int> {53, 61, 60, 50, 54, 55}));
    uint32_t v = 0;
    ASSERT_TRUE(get_u32_option(r, OPT_REQUESTED_IP, &v));
    EXPECT_EQ(v, ip("192.168.1.50"));
    ASSERT_TRUE(get_u32_option(r, OPT_SERVER_ID, &v));
    EXPECT_EQ(v, ip("192.168.1.1"));
}

TEST(LanDhcpSend, FramedDatagramHasTheFixedHeaderAndValidChecksums)
{
    DhcpMessage d;
    build_discover(&d, kMac, 0);
    UdpDhcpPacket p;
    frame_client_packet(&p, d);
    EXPECT_EQ(p.ip.version_ihl, 0x45);
    EXPECT_EQ(p.ip.ttl, 64);
    EXPECT_EQ(ntohs(p.ip.tot_len), 576);
    EXPECT_EQ(ntohs(p.udp.len), 556);
    EXPECT_EQ(ntohs(p.udp.source), 68);
    EXPECT_EQ(ntohs(p.udp.dest), 67);
    EXPECT_EQ(p.ip.saddr, 0u);
    EXPECT_EQ(p.ip.daddr, 0xffffffffu);
    EXPECT_EQ(inet_checksum(&p.ip, sizeof p.ip), 0);
    // UDP checksum over the pseudo-header.
    uint8_t pseudo[12 + 556] = {};
    std::memcpy(pseudo, &p.ip.saddr, 8);
    pseudo[9] = IPPROTO_UDP;
    std::memcpy(pseudo + 10, &p.udp.len, 2);
    std::memcpy(pseudo + 12, &p.udp, 556);
    EXPECT_EQ(inet_checksum(pseudo, sizeof pseudo), 0);
}

TEST(LanDhcpSend, OptionThatDoesNotFitIsDropped)
{
    DhcpMessage d;
    build_discover(&d, kMac, 0);
    const uint8_t big[255] = {};
    EXPECT_TRUE(add_option(&d, 43, big, 255));
    EXPECT_FALSE(add_option(&d, 44, big, 255));
    EXPECT_EQ(get_option(d, 44).data, nullptr);
    EXPECT_NE(get_option(d, 43).data, nullptr);
}

TEST(LanDhcpRead, WellFormedReplyIsAccepted)
{
    const DhcpMessage m = reply(DHCPOFFER, {54, 4, 192, 168, 1, 1});
    for (bool udp_checksum : {true, false}) {
        const std::vector<uint8_t> dg = datagram(m, 300, udp_checksum);
        DhcpMessage got;
        ASSERT_EQ(read_raw_packet(dg.data(), dg.size(), &got), RawResult::ok);
        EXPECT_EQ(message_type(got), DHCPOFFER);
        uint32_t server = 0;
        EXPECT_TRUE(get_u32_option(got, OPT_SERVER_ID, &server));
        EXPECT_EQ(server, ip("192.168.1.1"));
    }
}

TEST(LanDhcpRead, BadDatagramsAreDropped)
{
    const DhcpMessage m = reply(DHCPACK, {51, 4, 0, 0, 14, 16});
    const std::vector<uint8_t> good = datagram(m);

    struct Case {
        const char* what;
        std::vector<uint8_t> dg;
        RawResult expected;
    };
    std::vector<Case> cases;
    auto mutated = [&](auto fn) {
        std::vector<uint8_t> d = good;
        fn(d);
        return d;
    };
    cases.push_back({"truncated below the headers", std::vector<uint8_t>(good.begin(), good.begin() + 20),
                     RawResult::not_for_us});
    cases.push_back({"cut short of its IP length", std::vector<uint8_t>(good.begin(), good.end() - 10),
                     RawResult::not_for_us});
    cases.push_back({"longer than 576 bytes", datagram(m, 600), RawResult::not_for_us});
    cases.push_back({"too short for a DHCP message", datagram(m, 100), RawResult::bogus});
    cases.push_back({"IP options", mutated([](auto& d) { d[0] = 0x46; }), RawResult::not_for_us});
    cases.push_back({"not UDP", mutated([](auto& d) { d[9] = IPPROTO_TCP; }), RawResult::not_for_us});
    cases.push_back({"not to port 68", mutated([](auto& d) { d[23] = 69; }), RawResult::not_for_us});
    cases.push_back({"UDP length inconsistent", mutated([](auto& d) { d[25] ^= 4; }), RawResult::not_for_us});
    cases.push_back({"IP checksum wrong", mutated([](auto& d) { d[10] ^= 0x40; }), RawResult::bad_checksum});
    cases.push_back({"UDP checksum wrong", mutated([](auto& d) { d[26] ^= 0x01; }), RawResult::not_for_us});
    cases.push_back({"payload altered (UDP checksum)", mutated([](auto& d) { d[28 + 16] ^= 1; }),
                     RawResult::not_for_us});
    DhcpMessage bad_cookie = m;
    bad_cookie.cookie = htonl(0x63825364);
    cases.push_back({"wrong magic cookie", datagram(bad_cookie), RawResult::bad_magic});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DhcpMessage got;
        EXPECT_EQ(read_raw_packet(c.dg.data(), c.dg.size(), &got), c.expected);
    }
    DhcpMessage got;
    EXPECT_EQ(read_udp_payload(reinterpret_cast<const uint8_t*>(&bad_cookie), 300, &got), RawResult::bad_magic);
    EXPECT_EQ(read_udp_payload(reinterpret_cast<const uint8_t*>(&m), 200, &got), RawResult::bogus);
}

TEST(LanDhcpRead, OptionsRunningPastTheirFieldAreAbsent)
{
    // Option 3 claims 255 bytes where the field has fewer left.
    DhcpMessage m = reply(DHCPACK, {});
    std::memset(m.options + 3, OPT_PAD, DHCP_OPTIONS_LEN - 3);
    m.options[100] = OPT_ROUTER;
    m.options[101] = 255;
    EXPECT_EQ(get_option(m, OPT_ROUTER).data, nullptr);
    EXPECT_EQ(get_option(m, OPT_DNS).data, nullptr);
    EXPECT_EQ(message_type(m), DHCPACK); // found before the bad option

    // A length byte that is the last byte of the field.
    DhcpMessage edge = reply(DHCPACK, {});
    std::memset(edge.options + 3, OPT_PAD, DHCP_OPTIONS_LEN - 3);
    edge.options[DHCP_OPTIONS_LEN - 1] = OPT_DNS;
    EXPECT_EQ(get_option(edge, OPT_DNS).data, nullptr);

    // A length that would fit a wider option type but not its RFC 2132 one.
    const DhcpMessage odd = reply(DHCPACK, {OPT_SUBNET, 3, 255, 255, 255, OPT_SERVER_ID, 2, 1, 1});
    uint32_t v;
    EXPECT_FALSE(get_u32_option(odd, OPT_SUBNET, &v));
    EXPECT_FALSE(get_u32_option(odd, OPT_SERVER_ID, &v));
    DhcpLease lease;
    lease_from_message(odd, &lease);
    EXPECT_EQ(lease.mask, "");
}

TEST(LanDhcpRead, OverloadedFileAndServerNameFieldsAreSearched)
{
    DhcpMessage m = reply(DHCPACK, {OPT_OVERLOAD, 1, 3});
    const uint8_t file_opts[] = {OPT_SUBNET, 4, 255, 255, 0, 0, OPT_END};
    const uint8_t sname_opts[] = {OPT_ROUTER, 4, 10, 0, 0, 1, OPT_END};
    std::memcpy(m.file, file_opts, sizeof file_opts);
    std::memcpy(m.sname, sname_opts, sizeof sname_opts);
    DhcpLease lease;
    lease_from_message(m, &lease);
    EXPECT_EQ(lease.mask, "255.255.0.0");
    EXPECT_EQ(lease.gateway, "10.0.0.1");

    // Without option 52 the same bytes are a file name, not options.
    DhcpMessage plain = m;
    plain.options[3] = OPT_PAD;
    plain.options[4] = OPT_PAD;
    plain.options[5] = OPT_PAD;
    lease_from_message(plain, &lease);
    EXPECT_EQ(lease.mask, "");
    EXPECT_EQ(lease.gateway, "");
}

TEST(LanDhcpRead, LeaseRecordFromAReply)
{
    // Two routers (the last counts), three DNS servers (the third replaces
    // the first), no lease time.
    const DhcpMessage m = reply(DHCPACK, {OPT_SUBNET, 4, 255, 255, 255, 0,                         //
                                          OPT_ROUTER, 8, 192, 168, 1, 1, 192, 168, 1, 254,           //
                                          OPT_DNS, 12, 10, 0, 0, 1, 10, 0, 0, 2, 10, 0, 0, 3});
    DhcpLease lease;
    lease.dns2 = "stale";
    lease_from_message(m, &lease);
    EXPECT_EQ(lease.ip, "192.168.1.50");
    EXPECT_EQ(lease.mask, "255.255.255.0");
    EXPECT_EQ(lease.gateway, "192.168.1.254");
    EXPECT_EQ(lease.dns1, "10.0.0.3");
    EXPECT_EQ(lease.dns2, "10.0.0.2");
    uint32_t v;
    EXPECT_FALSE(get_u32_option(m, OPT_LEASE_TIME, &v));

    // A NAK carries no address: the record holds 0.0.0.0 and nothing else.
    DhcpMessage nak = reply(DHCPNAK, {});
    nak.yiaddr = 0;
    lease_from_message(nak, &lease);
    EXPECT_EQ(lease.ip, "0.0.0.0");
    EXPECT_EQ(lease.mask, "");
    EXPECT_EQ(lease.dns1, "");
    EXPECT_EQ(lease.dns2, "");
}

// Option 51 is an unsigned 32-bit count: the values above 2^31 - 1 (an
// infinite lease among them) keep their value where `long` has 32 bits.
TEST(LanDhcpRead, LeaseTimeIsAnUnsigned32BitCount)
{
    struct Case {
        std::initializer_list<uint8_t> option;
        uint32_t seconds;
    };
    const Case cases[] = {
        {{OPT_LEASE_TIME, 4, 0, 0, 0x0e, 0x10}, 3600},
        {{OPT_LEASE_TIME, 4, 0x80, 0, 0, 0}, 2147483648u},
        {{OPT_LEASE_TIME, 4, 0xff, 0xff, 0xff, 0xff}, 4294967295u},  // infinite
    };
    for (const Case& c : cases)
        EXPECT_EQ(lease_seconds(reply(DHCPACK, c.option)), c.seconds);

    testing::internal::CaptureStdout();
    EXPECT_EQ(lease_seconds(reply(DHCPACK, {})), 3600u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error, No lease time with ACK, using 1 hour lease\n");
}

} // namespace
