// The settings page's requests against a stand-in keyboard: the library's
// real local server under a scratch root, answering each message type with
// canned records and keeping what it was sent.
#include "sim/panel/settings_api.h"

#include "config/netcfg.h"
#include "mgmt/local_records.h"
#include "mgmt/package_writer.h"
#include "platform/corvix.h"
#include "platform/corvix/test_util.h"
#include "config/camera_list.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using nlohmann::json;

namespace {

std::mutex g_mu;
std::vector<std::vector<char>> g_requests;
NetConfig g_netcfg;
CameraList g_saved;

void reply(int sock, int32_t type, int32_t result, const void* payload, size_t size)
{
    std::vector<char> f(CX_LOCAL_HDR_LEN + size);
    LocalMsgHeader h{};
    h.msg_class = 1;
    h.total_len = static_cast<int32_t>(f.size());
    h.msg_type = type;
    h.param1 = result;
    std::memcpy(f.data(), &h, sizeof h);
    if (size > 0)
        std::memcpy(f.data() + sizeof h, payload, size);
    (void)!::send(sock, f.data(), f.size(), MSG_NOSIGNAL);
}

int keyboard(cx_ds_server*, int sock, char* msg, int len)
{
    LocalMsgHeader h;
    std::memcpy(&h, msg, sizeof h);
    std::lock_guard<std::mutex> lock(g_mu);
    g_requests.emplace_back(msg, msg + len);
    if (h.msg_type == LOCAL_GET_NETCFG)
        reply(sock, h.msg_type, 1, &g_netcfg, sizeof g_netcfg);
    else if (h.msg_type == LOCAL_GET_SAVED_CAMERAS)
        reply(sock, h.msg_type, 1, &g_saved, sizeof g_saved);
    else if (h.msg_type == LOCAL_SET_SAVED_CAMERAS)
        std::memcpy(&g_saved, msg + CX_LOCAL_HDR_LEN, sizeof g_saved), reply(sock, h.msg_type, 1, nullptr, 0);
    else if (h.want_reply)
        reply(sock, h.msg_type, 1, nullptr, 0);
    return 0;
}

class SettingsApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_requests.clear();
        g_netcfg = NetConfig{};
        std::strcpy(g_netcfg.ipcamIP, "192.168.1.212");
        std::strcpy(g_netcfg.ipcamIPMask, "255.255.255.0");
        std::strcpy(g_netcfg.ipcamGatewayIP, "192.168.1.1");
        std::strcpy(g_netcfg.byMACAddr, "02:4b:42:00:00:01");
        std::strcpy(g_netcfg.sPPPoEPassword, "pppsecret");
        g_netcfg.web_port = 80;
        g_netcfg.video_port = 8009;
        g_netcfg.mobi_port = 8010;
        g_netcfg.rtsp_port = 554;
        g_saved = CameraList{};
        std::memset(&srv_, 0, sizeof srv_);
        ASSERT_EQ(cx_ds_server_init(&srv_), 0);
        loop_ = std::thread([this] { cx_ds_server_wait_msg(&srv_, keyboard); });
        settings_route(http_, 1, [this](int) { return root_.dir; });
        port_ = http_.bind_to_any_port("127.0.0.1");
        server_ = std::thread([this] { http_.listen_after_bind(); });
    }
    void TearDown() override
    {
        http_.stop();
        server_.join();
        cx_ds_server_stop(&srv_);
        loop_.join();
        cx_ds_server_shutdown(&srv_);
    }

    json post(const std::string& path, const json& body, int* status = nullptr)
    {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        auto r = c.Post(path.c_str(), body.dump(), "application/json");
        if (status != nullptr)
            *status = r ? r->status : -1;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    json get(const std::string& path, int* status = nullptr)
    {
        httplib::Client c("127.0.0.1", port_);
        auto r = c.Get(path.c_str());
        if (status != nullptr)
            *status = r ? r->status : -1;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    std::vector<std::vector<char>> requests_of(int32_t type)
    {
        std::lock_guard<std::mutex> lock(g_mu);
        std::vector<std::vector<char>> out;
        for (const auto& r : g_requests)
            if (r.size() >= CX_LOCAL_HDR_LEN && reinterpret_cast<const LocalMsgHeader*>(r.data())->msg_type == type)
                out.push_back(r);
        return out;
    }

    TempRoot root_;
    cx_ds_server srv_;
    std::thread loop_;
    httplib::Server http_;
    std::thread server_;
    int port_ = 0;
};

TEST_F(SettingsApi, NetworkRecordReadAndStaticAddressSetOverTheCurrentValues)
{
    int status = 0;
    json r = get("/api/settings/network?kb=1", &status);
    ASSERT_EQ(status, 200) << r.dump();
    EXPECT_EQ(r["network"]["ip"], "192.168.1.212");
    EXPECT_EQ(r["network"]["mode"], "static");
    EXPECT_EQ(r["network"]["onvif_port"], 8010);
    EXPECT_EQ(r.dump().find("pppsecret"), std::string::npos) << "no password of the record reaches the page";

    r = post("/api/settings/network", {{"mode", "static"}, {"ip", "192.168.1.50"}, {"rtsp_port", 8554}}, &status);
    EXPECT_EQ(status, 200) << r.dump();
    const auto sent = requests_of(LOCAL_SET_STATIC_IP);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), CX_LOCAL_HDR_LEN + sizeof(LocalStaticAddr));
    LocalStaticAddr a;
    std::memcpy(&a, sent[0].data() + CX_LOCAL_HDR_LEN, sizeof a);
    EXPECT_STREQ(a.ip, "192.168.1.50");
    EXPECT_STREQ(a.mask, "255.255.255.0"); // kept
    EXPECT_STREQ(a.mac, "02:4b:42:00:00:01");
    EXPECT_EQ(a.onvif_port, 8010);
    EXPECT_EQ(a.rtsp_port, 8554);
    EXPECT_EQ(reinterpret_cast<const LocalMsgHeader*>(sent[0].data())->want_reply, 1);
}

TEST_F(SettingsApi, RefusedValuesNeverReachTheKeyboard)
{
    const struct {
        const char* path;
        json body;
    } cases[] = {
        {"/api/settings/network", {{"mode", "static"}, {"ip", "192.168.1.50\nx"}}},
        {"/api/settings/network", {{"mode", "static"}, {"gateway", 5}}},
        {"/api/settings/network", {{"mode", "dhcp"}, {"mac", "ff:ff:ff:ff:ff:ff"}}},
        {"/api/settings/network", {{"mode", "pppoe"}}},
        {"/api/settings/users", {{"users", {{{"name", "ad min"}, {"password", "x"}}}}}},
        {"/api/settings/users", {{"users", json::array({json{{"name", "a"}}, json{{"name", "a"}}})}}},
        {"/api/settings/cameras", {{"cameras", {{{"address", "cam"}, {"port", 80}}}}}},
        {"/api/settings/cameras", {{"kb", 2}, {"cameras", json::array()}}},
    };
    for (const auto& c : cases) {
        int status = 0;
        const json r = post(c.path, c.body, &status);
        EXPECT_EQ(status, 400) << c.body.dump() << " -> " << r.dump();
        EXPECT_FALSE(r.value("error", "").empty()) << c.body.dump();
    }
    EXPECT_TRUE(requests_of(LOCAL_SET_STATIC_IP).empty());
    EXPECT_TRUE(requests_of(LOCAL_SET_DHCP).empty());
    EXPECT_TRUE(requests_of(LOCAL_SET_USERS).empty());
    EXPECT_TRUE(requests_of(LOCAL_SET_SAVED_CAMERAS).empty());
}

TEST_F(SettingsApi, CameraPasswordsStayOnTheBenchAndAreKeptWhenNotRetyped)
{
    int status = 0;
    json r = post("/api/settings/cameras",
                  {{"cameras", {{{"address", "192.168.1.21"}, {"port", 80}, {"user", "admin"}, {"password", "alpha"}},
                                {{"address", "192.168.1.22"}, {"port", 80}, {"user", "admin"}, {"password", "bravo"}}}}},
                  &status);
    ASSERT_EQ(status, 200) << r.dump();
    EXPECT_EQ(r["cameras"].size(), 2u);
    EXPECT_EQ(r.dump().find("alpha"), std::string::npos);
    EXPECT_EQ(r["cameras"][0]["has_password"], true);

    // The page sends the list back without passwords, the first camera moved.
    r = post("/api/settings/cameras",
             {{"cameras", {{{"address", "192.168.1.22"}, {"port", 80}, {"user", "admin"}, {"number", 7}},
                           {{"address", "192.168.1.23"}, {"port", 80}, {"user", "admin"}}}}},
             &status);
    ASSERT_EQ(status, 200) << r.dump();
    std::lock_guard<std::mutex> lock(g_mu);
    EXPECT_EQ(g_saved.count, 2);
    EXPECT_STREQ(g_saved.entries[0].address, "192.168.1.22");
    EXPECT_STREQ(g_saved.entries[0].password, "bravo");
    EXPECT_EQ(g_saved.entries[0].number, 7);
    EXPECT_STREQ(g_saved.entries[1].password, "");
}

TEST_F(SettingsApi, UpdatePlacesThePackageInTheKeyboardsTmpAndNamesIt)
{
    std::vector<char> image;
    std::string error;
    ASSERT_TRUE(package_build({"update", "web"}, {{1, "index.html", "<html>"}}, &image, &error)) << error;
    const std::string body(image.begin(), image.end());
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);

    auto r = c.Post("/api/settings/update?kb=1&kind=system&name=..%2Fmnt%2Fmtd%2Fx.aps", body, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    r = c.Post("/api/settings/update?kb=1&kind=system&name=bad.aps", std::string(100, 'x'), "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_TRUE(requests_of(LOCAL_UPGRADE_SYSTEM).empty());
    EXPECT_FALSE(std::filesystem::exists(root_.path("/tmp/bad.aps")));
    EXPECT_FALSE(std::filesystem::exists(root_.dir + "/mnt/mtd/x.aps"));

    r = c.Post("/api/settings/update?kb=1&kind=webui&name=web.apc", body, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    std::ifstream in(root_.path("/tmp/web.apc"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    const auto sent = requests_of(LOCAL_UPGRADE_WEBUI);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ(sent[0].data() + 28, "web.apc");
}

TEST(SettingsApiNoKeyboard, SaysTheKeyboardIsNotReachable)
{
    TempRoot root;
    httplib::Server http;
    settings_route(http, 1, [&root](int) { return root.dir; });
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread t([&http] { http.listen_after_bind(); });
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/api/settings/network?kb=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_NE(r->body.find("not reachable"), std::string::npos) << r->body;
    http.stop();
    t.join();
}

} // namespace
