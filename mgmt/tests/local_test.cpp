// The local control service over its real socket: the server thread runs in
// this test program on a scratch device root, clients connect as the web
// pages do.
#include "app/process.h"
#include "config/accounts.h"
#include "config/defaults.h"
#include "config/netcfg.h"
#include "config/sysconfig.h"
#include "config/test_support.h"
#include "mgmt/local_control.h"
#include "mgmt/local_records.h"
#include "mgmt/package_writer.h"
#include "mgmt/wire_frames.h"
#include "platform/corvix/client.h"
#include "ui/registry.h"
#include "config/system_para.h"
#include "ui/ui_state.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using settings_test::parse_map;

namespace {

// The network record as the server thread left it (read under its guard).
NetConfig netcfg_now()
{
    NetcfgGuard guard;
    return g_netcfg;
}

struct Reply {
    bool got = false;
    std::vector<char> bytes;
    LocalMsgHeader hdr{};
};

class LocalControl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("CORVIX_REMOTE_PORT", "off", 1);
        root_ = new settings_test::TempRoot;
        std::filesystem::create_directories(root_->host("/tmp"));
        std::filesystem::create_directories(root_->host("/etc"));
        Tavrel_config();
        cx_thread_create(nullptr, thread_wait_local_client, nullptr);
        // The socket file appears at bind(); connections are refused until
        // the server's listen(), so wait for a connection that succeeds.
        int probe = -1;
        for (int i = 0; i < 500 && (probe = cx_client_local_connect()) < 0; ++i)
            usleep(2000);
        ASSERT_GE(probe, 0);
        ::close(probe);
    }
    // The server thread runs on: the root stays for the whole program.

    void TearDown() override
    {
        for (int fd : fds_)
            ::close(fd);
    }

    static std::vector<char> request(int type, bool want_reply, const std::string& payload = "", int cls = 1)
    {
        return local_request(type, want_reply, payload, cls);
    }
    template <typename T>
    static std::string bytes_of(const T& record)
    {
        return std::string(reinterpret_cast<const char*>(&record), sizeof record);
    }

    // A reply comes at once; the deadline only bounds a test whose reply
    // never comes, so it allows for a busy machine's slow flash writes.
    static constexpr int kReplyMs = 30000;

    int connect_client()
    {
        const int fd = cx_client_local_connect();
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        return fd;
    }
    static Reply receive(int fd)
    {
        Reply r;
        r.got = cx_client_recv_frame(fd, CX_LOCAL_HDR_LEN, CX_LOCAL_MAX_MSG, &r.bytes, kReplyMs);
        if (r.got)
            std::memcpy(&r.hdr, r.bytes.data(), sizeof r.hdr);
        return r;
    }

    // Sends on a new connection and reads one reply.
    Reply exchange(const std::vector<char>& m)
    {
        const int fd = connect_client();
        EXPECT_TRUE(cx_client_send(fd, m.data(), m.size()));
        return receive(fd);
    }

    // Sends `m`, then asks for the network record on the same connection.
    // The server takes a connection's messages in order, so once the first
    // frame is back `m` has been acted on, and that frame tells whether `m`
    // was answered.
    bool answered(const std::vector<char>& m)
    {
        const int fd = connect_client();
        const std::vector<char> ask = request(LOCAL_GET_NETCFG, true);
        EXPECT_TRUE(cx_client_send(fd, m.data(), m.size()));
        EXPECT_TRUE(cx_client_send(fd, ask.data(), ask.size()));
        const Reply r = receive(fd);
        EXPECT_TRUE(r.got);
        return !r.got || r.hdr.msg_type != LOCAL_GET_NETCFG || r.bytes.size() != 536u;
    }

    static LocalStaticAddr static_addr(const char* ip)
    {
        LocalStaticAddr a{};
        std::strcpy(a.ip, ip);
        std::strcpy(a.mask, "255.255.255.0");
        std::strcpy(a.gateway, "10.1.2.1");
        std::strcpy(a.dns0, "10.1.2.53");
        std::strcpy(a.dns1, "10.1.2.54");
        std::strcpy(a.mac, "00:84:0a:0b:0c:0d");
        a.web_port = 8080;
        a.video_port = 5000;
        a.onvif_port = 8899;
        a.rtsp_port = 554;
        return a;
    }

    static settings_test::TempRoot* root_;
    std::vector<int> fds_;
};

settings_test::TempRoot* LocalControl::root_ = nullptr;

} // namespace

TEST_F(LocalControl, NetworkRecordReplyIsTheRecordItself)
{
    const Reply r = exchange(request(LOCAL_GET_NETCFG, true));
    ASSERT_TRUE(r.got);
    ASSERT_EQ(r.bytes.size(), 536u);
    EXPECT_EQ(r.hdr.head, 0);
    EXPECT_EQ(r.hdr.msg_class, 1);
    EXPECT_EQ(r.hdr.total_len, 536);
    EXPECT_EQ(r.hdr.msg_type, LOCAL_GET_NETCFG);
    EXPECT_EQ(r.hdr.want_reply, 0);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    const NetConfig now = netcfg_now();
    EXPECT_EQ(std::memcmp(r.bytes.data() + 140, &now, sizeof now), 0);
}

TEST_F(LocalControl, OtherClassesAndUnknownTypesAreIgnored)
{
    EXPECT_FALSE(answered(request(LOCAL_GET_NETCFG, true, "", 2)));
    EXPECT_FALSE(answered(request(55, true)));
    // The server goes on serving.
    EXPECT_TRUE(exchange(request(LOCAL_GET_NETCFG, true)).got);
}

TEST_F(LocalControl, StaticAddressWithoutReplyFlagIsStoredSilently)
{
    const LocalStaticAddr a = static_addr("10.1.2.3");
    EXPECT_FALSE(answered(request(LOCAL_SET_STATIC_IP, false, bytes_of(a))));
    NetConfig now = netcfg_now();
    EXPECT_STREQ(now.ipcamIP, "10.1.2.3");
    EXPECT_EQ(now.conn_mod, 0);
    EXPECT_EQ(now.mobi_port, 8899u);
    EXPECT_STREQ(now.dns1, "8.8.8.8");
    const auto net = parse_map(root_->read("/mnt/mtd/net_conf"));
    EXPECT_EQ(net.at("ipcamIP"), "10.1.2.3");
    EXPECT_EQ(net.at("ipcamGatewayIP"), "10.1.2.1");
    EXPECT_EQ(net.at("web_port"), "8080");
    EXPECT_EQ(parse_map(root_->read("/mnt/mtd/netkeyboard_conf")).at("NetMode"), "0");

    // DHCP, with the reply asked for.
    LocalDhcpRecord d{};
    d.web_port = 81;
    std::strcpy(d.dns, "10.9.9.9");
    std::strcpy(d.mac, "00:84:0a:0b:0c:0e");
    const Reply r = exchange(request(LOCAL_SET_DHCP, true, bytes_of(d)));
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    EXPECT_EQ(r.bytes.size(), 140u);
    now = netcfg_now();
    EXPECT_EQ(now.conn_mod, 1);
    EXPECT_STREQ(now.dns0, "10.9.9.9");
    EXPECT_EQ(parse_map(root_->read("/mnt/mtd/net_conf")).at("conn_mod"), "1");
    EXPECT_EQ(parse_map(root_->read("/mnt/mtd/mddns")).at("byMACAddr"), "00:84:0a:0b:0c:0e");
    EXPECT_EQ(parse_map(root_->read("/mnt/mtd/netkeyboard_conf")).at("NetMode"), "1");
}

TEST_F(LocalControl, TextsThatAreNoAddressesNeverReachTheFiles)
{
    const std::string net_before = root_->read("/mnt/mtd/net_conf");
    const std::string mddns_before = root_->read("/mnt/mtd/mddns");
    const NetConfig cfg_before = netcfg_now();
    std::vector<std::string> payloads;
    LocalStaticAddr a = static_addr("10.1.2.3\nipcamIP 6.6.6.6");
    payloads.push_back(bytes_of(a));
    a = static_addr("10.1.2.3");
    std::strcpy(a.dns0, "1.1.1.1\ndns1 6");
    payloads.push_back(bytes_of(a));
    a = static_addr("10.1.2.3");
    std::memset(a.gateway, '7', sizeof a.gateway); // no terminator: runs into the next field
    payloads.push_back(bytes_of(a));
    for (const std::string& p : payloads) {
        const Reply r = exchange(request(LOCAL_SET_STATIC_IP, true, p));
        ASSERT_TRUE(r.got);
        EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_FAILED);
    }
    LocalDhcpRecord d{};
    std::strcpy(d.mac, "00:84:0a:0b:0c:0e\n");
    EXPECT_EQ(exchange(request(LOCAL_SET_DHCP, true, bytes_of(d))).hdr.param1, LOCAL_RESULT_FAILED);
    char mac[20] = "zz\nbyMACAddr x";
    EXPECT_EQ(exchange(request(LOCAL_SET_MAC, true, std::string(mac, 20))).hdr.param1, LOCAL_RESULT_FAILED);
    EXPECT_EQ(root_->read("/mnt/mtd/net_conf"), net_before);
    EXPECT_EQ(root_->read("/mnt/mtd/mddns"), mddns_before);
    const NetConfig cfg_after = netcfg_now();
    EXPECT_EQ(std::memcmp(&cfg_before, &cfg_after, sizeof cfg_after), 0);

    // A sound MAC reaches the mddns file only.
    std::strcpy(mac, "00:84:0a:0b:0c:99");
    EXPECT_EQ(exchange(request(LOCAL_SET_MAC, true, std::string(mac, 20))).hdr.param1, LOCAL_RESULT_OK);
    EXPECT_EQ(parse_map(root_->read("/mnt/mtd/mddns")).at("byMACAddr"), "00:84:0a:0b:0c:99");
    EXPECT_STRNE(netcfg_now().byMACAddr, "00:84:0a:0b:0c:99");
}

TEST_F(LocalControl, ShortRequestIsNotActedOn)
{
    const NetConfig before = netcfg_now();
    const std::string payload = bytes_of(static_addr("10.7.7.7")).substr(0, 115);
    const Reply r = exchange(request(LOCAL_SET_STATIC_IP, true, payload));
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_FAILED);
    const NetConfig after = netcfg_now();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
    EXPECT_FALSE(answered(request(LOCAL_SET_SAVED_CAMERAS, false, std::string(9683, '\0'))));
}

TEST_F(LocalControl, RebootOnlyWithAReply)
{
    EXPECT_FALSE(answered(request(LOCAL_REBOOT, false)));
    EXPECT_EQ(poweroff.load(), 0);
    const Reply r = exchange(request(LOCAL_REBOOT, true));
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    for (int i = 0; i < 2000 && poweroff.load() == 0; ++i)
        usleep(5000);
    EXPECT_EQ(poweroff.load(), 1);
    EXPECT_EQ(restartflag.load(), 1);
    poweroff = 0;
    restartflag = 0;
}

TEST_F(LocalControl, FactoryResetFlagResetsTheNextStart)
{
    root_->write("/mnt/mtd/save_onvif_dev", std::string(9684, '\0'));
    const Reply r = exchange(request(LOCAL_DEFAULT, true));
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    EXPECT_EQ(root_->read("/mnt/mtd/default"), "default:1\n");
    EXPECT_FALSE(root_->exists("/mnt/mtd/save_onvif_dev"));
    // What the next start does.
    root_->write("/mnt/mtd/net_conf", "conn_mod 0\nipcamIP 10.5.5.5\n");
    EXPECT_EQ(defaults_all(), 1);
    EXPECT_EQ(parse_map(root_->read("/mnt/mtd/net_conf")).count("ipcamIP"), 1u);
    EXPECT_NE(parse_map(root_->read("/mnt/mtd/net_conf")).at("ipcamIP"), "10.5.5.5");
    EXPECT_FALSE(root_->exists("/mnt/mtd/default"));
}

TEST_F(LocalControl, CameraListsAreSentWholeAndReplacedWhole)
{
    std::filesystem::remove(root_->host("/etc/real_onvif_dev"));
    Reply r = exchange(request(LOCAL_GET_FOUND_CAMERAS, true));
    ASSERT_TRUE(r.got);
    ASSERT_EQ(r.bytes.size(), 9824u);
    EXPECT_EQ(r.hdr.total_len, 9824);
    int32_t count = -1;
    std::memcpy(&count, r.bytes.data() + LOCAL_REPLY_LIST_COUNT_AT, 4);
    EXPECT_EQ(count, 0);

    CameraList list{};
    std::strcpy(list.entries[0].address, "192.168.1.64");
    list.entries[0].port = 80;
    std::strcpy(list.entries[1].address, "192.168.1.65");
    list.entries[1].port = 8080;
    list.count = 2;
    r = exchange(request(LOCAL_SET_SAVED_CAMERAS, true, bytes_of(list)));
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    EXPECT_EQ(root_->read("/mnt/mtd/save_onvif_dev"), bytes_of(list));

    r = exchange(request(LOCAL_GET_SAVED_CAMERAS, true));
    ASSERT_TRUE(r.got);
    ASSERT_EQ(r.bytes.size(), 9824u);
    EXPECT_EQ(std::string(r.bytes.data() + 140, 9684), bytes_of(list));
}

TEST_F(LocalControl, DiscoveryRequestWaitsForTheTimerThreadsResult)
{
    // The timer thread takes its time over the discovery; the reply must
    // come after its result, not after some fixed wait.
    std::atomic<std::chrono::steady_clock::rep> result_at{0};
    std::thread timer([&result_at] {
        for (int i = 0; i < 3000 && SearchOnvifFlag.load() != 1; ++i)
            usleep(10000);
        usleep(300000);
        result_at = std::chrono::steady_clock::now().time_since_epoch().count();
        SearchOnvifFlag = 0;
        SearchOnvifResult = 2; // a failed discovery is answered all the same
    });
    const Reply r = exchange(request(LOCAL_SEARCH_CAMERAS, true));
    const auto replied_at = std::chrono::steady_clock::now().time_since_epoch().count();
    timer.join();
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    EXPECT_EQ(SearchOnvifResult.load(), 0);
    ASSERT_NE(result_at.load(), 0) << "the request raised the timer thread's flag";
    EXPECT_GE(replied_at, result_at.load()) << "the reply waited for the result";
}

TEST_F(LocalControl, UpdatePackagesComeFromTmpByPlainNameOnly)
{
    std::vector<char> image;
    std::string error;
    ASSERT_TRUE(package_build({"update", "web"}, {{1, "index.html", "<html>"}}, &image, &error)) << error;
    root_->write("/tmp/web.apc", std::string(image.begin(), image.end()));
    std::filesystem::create_directories(root_->host("/mnt/mtd/x.aps"));
    root_->write("/mnt/mtd/x.aps/keep", "k");

    std::vector<char> m = request(LOCAL_UPGRADE_SYSTEM, true);
    std::strcpy(m.data() + 28, "../mnt/mtd/x.aps");
    Reply r = exchange(m);
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_FAILED);
    EXPECT_FALSE(root_->exists("/mnt/mtd/update"));

    m = request(LOCAL_UPGRADE_WEBUI, true);
    std::strcpy(m.data() + 28, "web.apc");
    r = exchange(m);
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.msg_type, LOCAL_UPGRADE_WEBUI);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    EXPECT_EQ(root_->read("/mnt/mtd/update/web/index.html"), "<html>");
    EXPECT_TRUE(root_->exists("/mnt/mtd/updateflag"));
}

TEST_F(LocalControl, UsersAreStoredAndClientNameHasNoReply)
{
    UserEntry users[kUserTableEntries]{};
    std::strcpy(users[0].name, "admin");
    std::strcpy(users[0].password, "n3w");
    users[0].level = 0;
    const Reply r = exchange(request(LOCAL_SET_USERS, true, std::string(reinterpret_cast<char*>(users), 680)));
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.hdr.param1, LOCAL_RESULT_OK);
    EXPECT_EQ(root_->read("/mnt/mtd/admin_conf").rfind("admin:n3w:0\n", 0), 0u);

    // Type 100 has no reply; a request on the same connection shows the slot.
    const int fd = connect_client();
    std::vector<char> info = request(LOCAL_CLIENT_INFO, false);
    std::memset(info.data() + 20, 'n', 32); // longer than 31 characters
    int32_t v = 7;
    std::memcpy(info.data() + 52, &v, 4);
    ASSERT_TRUE(cx_client_send(fd, info.data(), info.size()));
    const std::vector<char> ask = request(LOCAL_GET_NETCFG, true);
    ASSERT_TRUE(cx_client_send(fd, ask.data(), ask.size()));
    std::vector<char> reply;
    ASSERT_TRUE(cx_client_recv_frame(fd, CX_LOCAL_HDR_LEN, CX_LOCAL_MAX_MSG, &reply, kReplyMs));
    EXPECT_EQ(reply.size(), 536u) << "type 100 has no reply; the connection is served on";
}
