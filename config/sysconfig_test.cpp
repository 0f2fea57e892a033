// Loading, saving by group, the saving flag and the factory reset.
#include "config/sysconfig.h"

#include "config/accounts.h"
#include "config/defaults.h"
#include "config/equinfo.h"
#include "config/file_replace.h"
#include "config/kvfile.h"
#include "config/netcfg.h"
#include "config/saving.h"
#include "config/secret_files.h"
#include "config/system_para.h"
#include "config/test_support.h"
#include "lan/net_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using settings_test::parse_map;
using settings_test::TempRoot;

namespace {

// Every settings file with values that differ from the defaults.
void write_custom_files(const TempRoot& root)
{
    root.write("/mnt/mtd/equinfo_conf", "sSerialNumber 0011aabbccdd\nserverName Other\ncamDesc Lobby cam\n"
                                        "softwareVersion x\nhardwareVersion 2.5\nserverIP 10.0.0.9\n");
    root.write("/mnt/mtd/net_conf", "conn_mod 0\nipcamIP 10.0.0.9\nipcamIPMask 255.0.0.0\nipcamGatewayIP 10.0.0.1\n"
                                    "dns0 10.0.0.1\ndns1 10.0.0.2\ndwPPPOE 1\nsPPPoEUser u\nsPPPoEPassword p\n"
                                    "sPPPoEIP 1.2.3.4\nweb_port 8080\nvideo_port 1\nmobi_port 2\nrtsp_port 3\n"
                                    "ddns_enable 1\nddnsaddress d.example.org\nddnsUser du\nddnsPassword dp\n"
                                    "ddns_service 2\nUPnP 0\n");
    root.write("/mnt/mtd/mddns", "byMACAddr 00:84:01:02:03:04\nmddnsaddress m.example.org\nmddnsUser mu\n"
                                 "mddnsPassword mp\n");
    root.write("/mnt/mtd/netkeyboard_conf", "Language 0\nNetMode 0\nSpeedGrade 0.020000\nCurrentDeviceIP 10.0.0.50\n"
                                            "CurrentDevicePort 80\nCurrentDeviceName op\nCurrentDevicePswd cp\n"
                                            "Buzzer 0\n");
}

struct ResetCase {
    const char* name;
    const char* flag;
    bool resets;
};

const ResetCase kResetCases[] = {
    {"request", "default:1\n", true},
    {"request_appended_twice", "default:1\ndefault:1\n", true},
    {"request_without_newline", "default:1", true},
    {"other_value", "default:0\n", false},
    {"longer_text", "default:10\n", false},
    {"empty", "", false},
};

class SettingsFactoryReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(SettingsFactoryReset, ResetsThreeFilesKeepsMddnsAndRemovesTheFlag)
{
    const ResetCase& c = GetParam();
    TempRoot root;
    write_custom_files(root);
    root.write("/mnt/mtd/default", c.flag);
    for (const char* extra : {"/mnt/mtd/preset_conf", "/mnt/mtd/save_onvif_dev", "/mnt/mtd/net_wifi_conf"})
        root.write(extra, "x");
    const std::string mddns = root.read("/mnt/mtd/mddns");
    const std::string net = root.read("/mnt/mtd/net_conf");

    EXPECT_EQ(c.resets ? 1 : 0, defaults_all());

    EXPECT_FALSE(root.exists("/mnt/mtd/default"));
    EXPECT_EQ(mddns, root.read("/mnt/mtd/mddns"));
    for (const char* extra : {"/mnt/mtd/preset_conf", "/mnt/mtd/save_onvif_dev", "/mnt/mtd/net_wifi_conf"})
        EXPECT_EQ(!c.resets, root.exists(extra)) << extra;
    if (!c.resets) {
        EXPECT_EQ(net, root.read("/mnt/mtd/net_conf"));
        return;
    }
    auto n = parse_map(root.read("/mnt/mtd/net_conf"));
    EXPECT_EQ("1", n["conn_mod"]);
    EXPECT_EQ("80", n["web_port"]);
    EXPECT_EQ("pppoe-846", n["sPPPoEPassword"]);
    EXPECT_EQ("ddns.example.net", n["ddnsaddress"]);
    EXPECT_EQ("IPCONTROLLER", parse_map(root.read("/mnt/mtd/equinfo_conf"))["serverName"]);
    EXPECT_EQ("camera-846", parse_map(root.read("/mnt/mtd/netkeyboard_conf"))["CurrentDevicePswd"]);

    Tavrel_config();
    EXPECT_EQ(1, g_netcfg.conn_mod);
    EXPECT_EQ(80u, g_netcfg.web_port);
    EXPECT_STREQ("00:84:01:02:03:04", g_netcfg.byMACAddr);
}

INSTANTIATE_TEST_SUITE_P(Flags, SettingsFactoryReset, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFactoryReset, NoFlagNoReset)
{
    TempRoot root;
    write_custom_files(root);
    EXPECT_EQ(0, defaults_all());
    EXPECT_EQ("8080", parse_map(root.read("/mnt/mtd/net_conf"))["web_port"]);
}

TEST(SettingsLoad, FillsEveryRecordAndStampsTheServerName)
{
    TempRoot root;
    write_custom_files(root);
    root.write("/web/html/version_conf", "V2 web pages\n");
    EXPECT_EQ(1, Tavrel_config());

    EXPECT_STREQ("s1.0.0.7Zemrak_V2", g_equinfo.softwareVersion);
    EXPECT_STREQ("Q700-A", g_equinfo.serverName);
    auto e = parse_map(root.read("/mnt/mtd/equinfo_conf"));
    EXPECT_EQ("Q700-A", e["serverName"]);
    EXPECT_EQ("s1.0.0.7Zemrak_V2", e["softwareVersion"]);
    EXPECT_EQ("2.5", e["hardwareVersion"]);
    EXPECT_STREQ("Lobby cam", g_equinfo.camDesc);
    EXPECT_STREQ("0011aabbccdd", g_equinfo.sSerialNumber);
    EXPECT_STREQ("10.0.0.9", g_equinfo.serverIP);
    EXPECT_EQ("1.0.0.7Zemrak\n", root.read("/mnt/mtd/fversion"));

    EXPECT_EQ(0, g_netcfg.conn_mod);
    EXPECT_STREQ("255.0.0.0", g_netcfg.ipcamIPMask);
    EXPECT_EQ(8080u, g_netcfg.web_port);
    EXPECT_EQ(3u, g_netcfg.rtsp_port);
    EXPECT_EQ(2, g_netcfg.ddns_service);
    EXPECT_STREQ("mp", g_netcfg.mddnsPassword);
    EXPECT_EQ(0, std::memcmp(&g_netcfg, &g_netcfg_bak, sizeof g_netcfg));

    EXPECT_EQ(0, SystemPara.NetMode.load());
    EXPECT_EQ(0, SystemPara.Buzzer.load());
    EXPECT_FLOAT_EQ(0.02f, SystemPara.SpeedGrade.load());
    EXPECT_STREQ("10.0.0.50", OnvifServerPara.address);
    EXPECT_EQ(80, OnvifServerPara.port);
    EXPECT_STREQ("cp", OnvifServerPara.password);
    EXPECT_EQ(1, g_name_record.count);
}

TEST(SettingsLoad, FreshFlashHealsFromDefaults)
{
    TempRoot root;
    EXPECT_EQ(1, Tavrel_config());
    EXPECT_STREQ("s1.0.0.7Zemrak_00000000", g_equinfo.softwareVersion);
    EXPECT_EQ(1, g_netcfg.conn_mod);
    EXPECT_STREQ("192.168.1.212", g_netcfg.ipcamIP);
    EXPECT_STREQ("255.255.255.0", g_netcfg.ipcamIPMask);
    EXPECT_EQ(0, std::strncmp(g_netcfg.byMACAddr, "00:84:", 6));
    EXPECT_EQ(17u, std::strlen(g_netcfg.byMACAddr));
    EXPECT_STREQ("mddns-846", g_netcfg.mddnsPassword);
    EXPECT_FLOAT_EQ(0.1f, SystemPara.SpeedGrade.load());
    EXPECT_EQ(8010, OnvifServerPara.port);
    EXPECT_EQ("Q700-A", parse_map(root.read("/mnt/mtd/equinfo_conf"))["serverName"]);
    for (const char* secret : {"/mnt/mtd/net_conf", "/mnt/mtd/mddns", "/mnt/mtd/netkeyboard_conf", "/mnt/mtd/admin_conf"})
        EXPECT_EQ(0600u, root.mode(secret)) << secret;
    EXPECT_EQ(0644u, root.mode("/mnt/mtd/equinfo_conf"));
}

TEST(SettingsLoad, OneByteFieldsKeepTheLowByte)
{
    TempRoot root;
    write_custom_files(root);
    setvar_to_file("/mnt/mtd/net_conf", "conn_mod", "257");
    setvar_to_file("/mnt/mtd/net_conf", "web_port", "garbage");
    Tavrel_config();
    EXPECT_EQ(1, g_netcfg.conn_mod);
    EXPECT_EQ(0u, g_netcfg.web_port);
}

// A flash that takes no writes: the defaults writer fails, yet every
// setting still gets its default (in memory), the failure is printed, and
// the files that are there keep their values.
class SettingsOnFaultyFlash : public ::testing::TestWithParam<settings_test::FaultyFlash::Kind> {};

TEST_P(SettingsOnFaultyFlash, MissingFileAndKeyStillGiveTheirDefaults)
{
    TempRoot root;
    write_custom_files(root);
    root.remove("/mnt/mtd/net_conf");
    root.write("/mnt/mtd/netkeyboard_conf", "Language 0\nNetMode 0\nSpeedGrade 0.020000\nCurrentDeviceIP 10.0.0.50\n"
                                            "CurrentDeviceName op\nCurrentDevicePswd cp\nBuzzer 0\n");
    settings_test::FaultyFlash flash(root, GetParam());
    if (!flash.ok())
        GTEST_SKIP() << flash.why();
    std::memset(&g_netcfg, 0, sizeof g_netcfg);
    std::memset(&g_name_record, 0, sizeof g_name_record);
    OnvifServerPara.port = 0;

    testing::internal::CaptureStdout();
    Tavrel_config();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(1, g_netcfg.conn_mod) << "DHCP, not a static mode without an address";
    EXPECT_STREQ("192.168.1.212", g_netcfg.ipcamIP);
    EXPECT_EQ(80u, g_netcfg.web_port) << "the web server never gets port 0";
    EXPECT_EQ(8010u, g_netcfg.mobi_port);
    EXPECT_STREQ("pppoe-846", g_netcfg.sPPPoEPassword);
    EXPECT_STREQ("mp", g_netcfg.mddnsPassword) << "a file that is there is read as it is";
    EXPECT_EQ(8010, OnvifServerPara.port) << "a missing key gets its default";
    EXPECT_STREQ("cp", OnvifServerPara.password) << "and the rest of its file is kept";
    ASSERT_EQ(1, g_name_record.count);
    EXPECT_STREQ("admin", g_name_record.entries[0].name);
    EXPECT_STREQ("admin-pw", g_name_record.entries[0].password);

    EXPECT_NE(std::string::npos, out.find("/etc/temp open failed..."));
    EXPECT_NE(std::string::npos, out.find("/mnt/mtd/net_conf could not be rewritten: its defaults are used from memory"));
    EXPECT_NE(std::string::npos, out.find("/mnt/mtd/netkeyboard_conf could not be rewritten"));
    EXPECT_EQ(std::string::npos, out.find("pppoe-846")) << "no password is printed";
    EXPECT_FALSE(root.exists("/mnt/mtd/net_conf"));
}

INSTANTIATE_TEST_SUITE_P(Flash, SettingsOnFaultyFlash,
                         ::testing::Values(settings_test::FaultyFlash::read_only, settings_test::FaultyFlash::full),
                         [](const auto& info) {
                             return info.param == settings_test::FaultyFlash::read_only ? "ReadOnly" : "Full";
                         });

// The ports are u32 fields: values above 2^31 - 1 are read and written back
// as they are on a target with a 32-bit `long` too.
TEST(SettingsLoad, PortsAboveTwoToThe31RoundTrip)
{
    TempRoot root;
    write_custom_files(root);
    setvar_to_file("/mnt/mtd/net_conf", "web_port", "3000000000");
    setvar_to_file("/mnt/mtd/net_conf", "rtsp_port", "4294967295");
    Tavrel_config();
    EXPECT_EQ(3000000000u, g_netcfg.web_port);
    EXPECT_EQ(4294967295u, g_netcfg.rtsp_port);

    g_netcfg.video_port = 2147483648u;
    EXPECT_EQ(0, save_config_tofile(1));
    auto n = parse_map(root.read("/mnt/mtd/net_conf"));
    EXPECT_EQ("3000000000", n["web_port"]);
    EXPECT_EQ("2147483648", n["video_port"]);
    EXPECT_EQ("4294967295", n["rtsp_port"]);
}

TEST(SettingsSave, NetworkGroupWithDhcpKeepsTheStoredAddress)
{
    TempRoot root;
    write_custom_files(root);
    setvar_to_file("/mnt/mtd/net_conf", "conn_mod", "1");
    Tavrel_config();
    std::strcpy(g_netcfg.ipcamIP, "172.16.0.5");
    std::strcpy(g_netcfg.ipcamIPMask, "255.255.0.0");
    std::strcpy(g_netcfg.ipcamGatewayIP, "172.16.0.1");
    std::strcpy(g_netcfg.dns1, "172.16.0.53");
    std::strcpy(g_netcfg.mddnsUser, "newuser");
    std::strcpy(g_netcfg.ddnsaddress, "a-rather-long-dynamic-dns-host.example.org");
    g_netcfg.web_port = 8081;
    g_cur_adapter_type = 1;
    std::strcpy(g_netcfg.byMACAddr, "00:84:aa:bb:cc:dd");

    EXPECT_EQ(0, save_config_tofile(1));

    auto n = parse_map(root.read("/mnt/mtd/net_conf"));
    EXPECT_EQ("10.0.0.9", n["ipcamIP"]);
    EXPECT_EQ("255.0.0.0", n["ipcamIPMask"]);
    EXPECT_EQ("10.0.0.1", n["ipcamGatewayIP"]);
    EXPECT_EQ("8.8.8.8", n["dns1"]);
    EXPECT_EQ("8081", n["web_port"]);
    EXPECT_EQ("a-rather-long-dynamic-dns-host.example.org", n["ddnsaddress"]) << "no value is cut short of its field";
    EXPECT_STREQ("172.16.0.53", g_netcfg.dns1) << "the record itself keeps its value";
    auto m = parse_map(root.read("/mnt/mtd/mddns"));
    EXPECT_EQ("newuser", m["mddnsUser"]);
    EXPECT_EQ("00:84:aa:bb:cc:dd", m["byMACAddr"]);

    g_netcfg.conn_mod = 0;
    save_config_tofile(1);
    EXPECT_EQ("172.16.0.5", parse_map(root.read("/mnt/mtd/net_conf"))["ipcamIP"]);
    g_cur_adapter_type = 0;
}

TEST(SettingsSave, KeyboardGroupRoundTrips)
{
    TempRoot root;
    Tavrel_config();
    SystemPara.NetMode = 0;
    SystemPara.Buzzer = 0;
    SystemPara.SpeedGrade = 0.06f;
    std::strcpy(OnvifServerPara.address, "192.168.1.64");
    OnvifServerPara.port = 8899;
    std::strcpy(OnvifServerPara.user, "operator");
    std::strcpy(OnvifServerPara.password, "cam-pass");
    testing::internal::CaptureStdout();
    save_config_tofile(18);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Save SystemPara.Buzzer = 0\n"));
    EXPECT_EQ(std::string::npos, out.find("cam-pass"));
    EXPECT_EQ("0.060000", parse_map(root.read("/mnt/mtd/netkeyboard_conf"))["SpeedGrade"]);

    SystemPara.NetMode = 1;
    SystemPara.SpeedGrade = 0.0f;
    OnvifServerPara = CameraEntry{};
    Tavrel_config();
    EXPECT_EQ(0, SystemPara.NetMode.load());
    EXPECT_FLOAT_EQ(0.06f, SystemPara.SpeedGrade.load());
    EXPECT_STREQ("192.168.1.64", OnvifServerPara.address);
    EXPECT_EQ(8899, OnvifServerPara.port);
    EXPECT_STREQ("operator", OnvifServerPara.user);
    EXPECT_STREQ("cam-pass", OnvifServerPara.password);
}

TEST(SettingsSave, EquipmentGroupWritesNameAndDescription)
{
    TempRoot root;
    Tavrel_config();
    std::strcpy(g_equinfo.camDesc, "Gate north");
    save_config_tofile(0);
    auto e = parse_map(root.read("/mnt/mtd/equinfo_conf"));
    EXPECT_EQ("Gate north", e["camDesc"]);
    EXPECT_EQ("Q700-A", e["serverName"]);
}

TEST(SettingsSave, UnknownSelectorWritesNothingButTakesTheFlag)
{
    TempRoot root;
    Tavrel_config();
    std::atomic<bool> held{false};
    std::thread holder([&] {
        SavingGuard guard;
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    while (!held)
        std::this_thread::yield();
    const uint64_t before = file_replacements();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, save_config_tofile(5));
    auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << "it waited for the holder of the flag";
    EXPECT_EQ(before, file_replacements());
    EXPECT_EQ(0, g_saving.load()) << "released on the way out";
}

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_commits{0};

void watch_replacement(const char*)
{
    if (g_inside.fetch_add(1) != 0)
        g_overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_commits.fetch_add(1);
    g_inside.fetch_sub(1);
}

TEST(SettingsSave, SavesFromTwoThreadsRunOneAfterTheOther)
{
    TempRoot root;
    Tavrel_config();
    g_overlaps = 0;
    g_commits = 0;
    set_replace_observer(watch_replacement);
    auto saver = [](int selector) {
        for (int i = 0; i < 5; ++i)
            save_config_tofile(selector);
    };
    std::thread a(saver, 1);
    std::thread b(saver, 18);
    std::thread c([] {
        for (int i = 0; i < 5; ++i)
            setvar_to_file_guarded("/mnt/mtd/mddns", "mddnsUser", "x");
    });
    a.join();
    b.join();
    c.join();
    set_replace_observer(nullptr);
    EXPECT_EQ(20, g_commits.load()) << "5 x (2 files) + 5 x 1 file + 5 single writes";
    EXPECT_EQ(0, g_overlaps.load());
    EXPECT_EQ(0, g_saving.load());
}

TEST(SettingsStart, StaleTemporaryFilesAreCleared)
{
    TempRoot root;
    root.write("/mnt/mtd/.net_conf.nk-tmp-Ab12Cd", "half");
    root.write("/mnt/mtd/net_conf", "conn_mod 1\n");
    // Other programs' hidden files, however their names look, are theirs.
    const char* const others[] = {"/mnt/mtd/.history.Ab12Cd", "/mnt/mtd/.x.nk-tmp-Ab12C", "/mnt/mtd/.nk-tmp-Ab12Cd",
                                  "/mnt/mtd/.a.nk-tmp-Ab1.Cd"};
    for (const char* other : others)
        root.write(other, "theirs");
    defaults_all();
    EXPECT_FALSE(root.exists("/mnt/mtd/.net_conf.nk-tmp-Ab12Cd"));
    EXPECT_TRUE(root.exists("/mnt/mtd/net_conf"));
    for (const char* other : others)
        EXPECT_TRUE(root.exists(other)) << other;
}

TEST(SettingsStart, FilesWithPasswordsAreTightenedToOwnerOnly)
{
    TempRoot root;
    write_custom_files(root);
    root.write("/mnt/mtd/admin_conf", "admin:pw:0\n");
    root.write("/mnt/mtd/save_onvif_dev", std::string(9684, '\0'));
    root.write("/etc/outside", "x");
    root.remove("/mnt/mtd/mddns");
    std::filesystem::create_symlink(root.host("/etc/outside"), root.host("/mnt/mtd/mddns"));
    for (const char* path : {"/mnt/mtd/net_conf", "/mnt/mtd/admin_conf", "/mnt/mtd/equinfo_conf", "/etc/outside"})
        ::chmod(root.host(path).c_str(), 0644);
    ::chmod(root.host("/mnt/mtd/netkeyboard_conf").c_str(), 0666);
    ::chmod(root.host("/mnt/mtd/save_onvif_dev").c_str(), 0640);

    testing::internal::CaptureStdout();
    tighten_secret_files();
    const std::string out = testing::internal::GetCapturedStdout();

    for (const char* secret :
         {"/mnt/mtd/net_conf", "/mnt/mtd/netkeyboard_conf", "/mnt/mtd/admin_conf", "/mnt/mtd/save_onvif_dev"})
        EXPECT_EQ(0600u, root.mode(secret)) << secret;
    EXPECT_EQ(0644u, root.mode("/mnt/mtd/equinfo_conf")) << "no password in it";
    EXPECT_EQ(0644u, root.mode("/etc/outside")) << "never through a link (mddns is one here)";
    EXPECT_NE(std::string::npos, out.find("/mnt/mtd/netkeyboard_conf: mode 0666 set to 0600\n"));
}

TEST(SettingsWebVersion, FirstWordOrZeros)
{
    TempRoot root;
    char version[32];
    EXPECT_EQ(-1, get_versionofclient(version));
    EXPECT_STREQ("00000000", version);
    root.write("/web/html/version_conf", std::string(40, 'v') + " tail\n");
    EXPECT_EQ(0, get_versionofclient(version));
    EXPECT_EQ(std::string(31, 'v'), version);
}

} // namespace
