// The clients' side of the records: what a person's values become on the
// wire, what a reply reads as, and the values refused before anything is
// sent.
#include "mgmt/client/camera_entries.h"
#include "mgmt/client/local_exchange.h"
#include "mgmt/client/network_settings.h"
#include "mgmt/client/package_report.h"
#include "mgmt/client/progress_bar.h"
#include "mgmt/client/user_table.h"
#include "mgmt/package_writer.h"
#include "mgmt/update_package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

NetworkSettings good_static()
{
    NetworkSettings s;
    s.ip = "192.168.1.50";
    s.mask = "255.255.255.0";
    s.gateway = "192.168.1.1";
    s.dns0 = "192.168.1.1";
    s.mac = "02:4b:42:00:00:01";
    s.web_port = 80;
    s.video_port = 8009;
    s.onvif_port = 8010;
    s.rtsp_port = 554;
    return s;
}

int32_t word_at(const void* record, size_t offset)
{
    int32_t v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

TEST(NetworkSettings, RefusesWhatIsNoAddressMaskMacOrPortNamingTheField)
{
    struct Case {
        const char* what;
        std::function<void(NetworkSettings&)> change;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {"as given", [](NetworkSettings&) {}, ""},
        {"no gateway or DNS", [](NetworkSettings& s) { s.gateway.clear(); s.dns0.clear(); }, ""},
        {"three parts", [](NetworkSettings& s) { s.ip = "192.168.1"; }, "address"},
        {"octet over 255", [](NetworkSettings& s) { s.ip = "192.168.1.256"; }, "address"},
        {"a line break", [](NetworkSettings& s) { s.gateway = "1.2.3.4\nx 1"; }, "gateway"},
        {"blank after", [](NetworkSettings& s) { s.dns0 = "1.2.3.4 "; }, "DNS"},
        {"holes in the mask", [](NetworkSettings& s) { s.mask = "255.0.255.0"; }, "netmask"},
        {"empty mask", [](NetworkSettings& s) { s.mask = "0.0.0.0"; }, "netmask"},
        {"network address", [](NetworkSettings& s) { s.ip = "192.168.1.0"; }, "network or broadcast"},
        {"broadcast address", [](NetworkSettings& s) { s.ip = "192.168.1.255"; }, "network or broadcast"},
        {"short MAC", [](NetworkSettings& s) { s.mac = "02:4b:42:00:00"; }, "MAC"},
        {"MAC not hex", [](NetworkSettings& s) { s.mac = "02:4b:42:00:00:zz"; }, "MAC"},
        {"group MAC", [](NetworkSettings& s) { s.mac = "01:00:5e:00:00:01"; }, "MAC"},
        {"zero MAC", [](NetworkSettings& s) { s.mac = "00:00:00:00:00:00"; }, "MAC"},
        {"port 0", [](NetworkSettings& s) { s.web_port = 0; }, "web port"},
        {"port 65536", [](NetworkSettings& s) { s.rtsp_port = 65536; }, "RTSP port"},
        {"DHCP ignores the static fields", [](NetworkSettings& s) { s.dhcp = true; s.ip = "x"; s.mask = ""; }, ""},
        {"DHCP still checks its DNS", [](NetworkSettings& s) { s.dhcp = true; s.dns0 = "8.8.8"; }, "DNS"},
    };
    for (const Case& c : cases) {
        NetworkSettings s = good_static();
        c.change(s);
        std::string error;
        const bool ok = network_settings_check(s, &error);
        EXPECT_EQ(ok, c.error[0] == '\0') << c.what << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(NetworkSettings, RequestRecordsCarryTheFieldsAtTheirOffsets)
{
    NetworkSettings s = good_static();
    s.dns1 = "9.9.9.9";
    const LocalStaticAddr st = static_address_record(s);
    const char* b = reinterpret_cast<const char*>(&st);
    EXPECT_STREQ(b + 0, "192.168.1.50");
    EXPECT_STREQ(b + 16, "255.255.255.0");
    EXPECT_STREQ(b + 32, "192.168.1.1");
    EXPECT_STREQ(b + 48, "192.168.1.1");
    EXPECT_STREQ(b + 64, "9.9.9.9");
    EXPECT_STREQ(b + 80, "02:4b:42:00:00:01");
    EXPECT_EQ(word_at(b, 100), 80);
    EXPECT_EQ(word_at(b, 104), 8009);
    EXPECT_EQ(word_at(b, 108), 8010);
    EXPECT_EQ(word_at(b, 112), 554);

    s.dhcp = true;
    const LocalDhcpRecord d = dhcp_record(s);
    b = reinterpret_cast<const char*>(&d);
    EXPECT_EQ(word_at(b, 0), 80);
    EXPECT_EQ(word_at(b, 12), 554);
    EXPECT_STREQ(b + 16, "192.168.1.1");
    EXPECT_STREQ(b + 48, "02:4b:42:00:00:01");
}

TEST(NetworkSettings, ReadsTheRecordAndStopsAFullFieldAtItsEnd)
{
    NetConfig r{};
    r.conn_mod = 1;
    std::memset(r.ipcamIP, '7', sizeof r.ipcamIP); // no NUL inside the field
    std::strcpy(r.ipcamIPMask, "255.255.0.0");
    std::strcpy(r.byMACAddr, "02:4b:42:00:00:09");
    r.mobi_port = 8010;
    const NetworkSettings s = network_settings_of(r);
    EXPECT_TRUE(s.dhcp);
    EXPECT_EQ(s.ip, std::string(16, '7'));
    EXPECT_EQ(s.mask, "255.255.0.0");
    EXPECT_EQ(s.onvif_port, 8010);
    EXPECT_EQ(network_settings_rows(s).front().second, "DHCP");
}

TEST(UserTable, ParsesTheFileFormAndRefusesWhatTheFileCannotKeep)
{
    UserTable t;
    std::string error;
    ASSERT_TRUE(user_table_parse("# web users\nadmin:pa:ss:0\n\n  op:secret:2  \r\n", &t, &error)) << error;
    EXPECT_STREQ(t[0].name, "admin");
    EXPECT_STREQ(t[0].password, "pa:ss"); // between the first and the last colon
    EXPECT_EQ(t[0].level, 0);
    EXPECT_STREQ(t[1].password, "secret");
    EXPECT_EQ(t[1].level, 2);
    EXPECT_STREQ(t[2].name, "");
    EXPECT_EQ(t[9].level, 3); // empty slots as the file writes them

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"admin\n", "line 1"},
        {"admin:x\n", "NAME:PASSWORD:LEVEL"},
        {":x:1\n", "user name"},
        {"ad min:x:1\n", "user name"},
        {"admin:x y:1\n", "password"},
        {"admin:x:high\n", "level"},
        {"admin:x:-1\n", "level"},
        {"a:1:0\nb:1:0\na:2:0\n", "twice"},
        {"u0:p:0\nu1:p:0\nu2:p:0\nu3:p:0\nu4:p:0\nu5:p:0\nu6:p:0\nu7:p:0\nu8:p:0\nu9:p:0\nu10:p:0\n", "line 11"},
        {"admin:0123456789012345678901234567890123:0\n", "31"},
    };
    for (const auto& c : bad) {
        UserTable untouched = user_table_empty();
        EXPECT_FALSE(user_table_parse(c.text, &untouched, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        EXPECT_STREQ(untouched[0].name, "") << "a refused table changes nothing";
    }
}

TEST(CameraEntries, ParseWriteAndListWithoutPasswords)
{
    CameraList list;
    std::string error;
    ASSERT_TRUE(camera_list_parse("192.168.1.21:80:admin:alpha:12\n# spare\n192.168.1.22:8080:op::\n", &list, &error))
        << error;
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(camera_entry_text(list.entries[0]), "192.168.1.21:80:admin:alpha:12");
    EXPECT_EQ(list.entries[1].port, 8080);
    EXPECT_EQ(list.entries[1].number, 0);
    const char* raw = reinterpret_cast<const char*>(&list);
    EXPECT_EQ(word_at(raw, 88 + 16), 8080); // second entry's port word
    EXPECT_EQ(word_at(raw, 9680), 2);

    const std::string table = camera_list_table(list);
    EXPECT_NE(table.find("192.168.1.22"), std::string::npos);
    EXPECT_EQ(table.find("alpha"), std::string::npos) << table;
    EXPECT_NE(table.find("set"), std::string::npos);
    EXPECT_NE(table.find("none"), std::string::npos);

    for (const char* text : {"192.168.1.21:80:admin", "cam:80:a:b", "192.168.1.21:0:a:b", "192.168.1.21:80:a:b:x",
                             "192.168.1.21:80:a:b:1:2"})
        EXPECT_FALSE(camera_list_parse(text, &list, &error)) << text;
    std::string many;
    for (int i = 0; i < 111; ++i)
        many += "10.0.0." + std::to_string(i % 250 + 1) + ":80:a:b\n";
    EXPECT_FALSE(camera_list_parse(many, &list, &error));
    EXPECT_NE(error.find("line 111"), std::string::npos) << error;

    list.count = 5000; // a count word from outside
    EXPECT_EQ(camera_entries_count(list), CAMERA_LIST_MAX);
}

TEST(LocalRequest, PackageNamesThatFitTheHeaderTextAndTheSocketPath)
{
    EXPECT_TRUE(local_package_name_ok("fw.aps"));
    EXPECT_TRUE(local_package_name_ok(std::string(111, 'x')));
    EXPECT_FALSE(local_package_name_ok(std::string(112, 'x')));
    for (const char* bad : {"", ".", "..", "../mnt/mtd/x.aps", "a/b.aps"})
        EXPECT_FALSE(local_package_name_ok(bad)) << bad;
    EXPECT_EQ(local_socket_path("/"), "/tmp/corvix_local.sock");
    EXPECT_EQ(local_socket_path("/b/kb1/root/"), "/b/kb1/root/tmp/corvix_local.sock");
}

std::vector<char> built(const std::vector<std::string>& dirs, const std::vector<PackageSourceFile>& files)
{
    std::vector<char> image;
    std::string error;
    EXPECT_TRUE(package_build(dirs, files, &image, &error)) << error;
    return image;
}

TEST(PackageReport, SaysWhatInstallingDoesAndWhatItWouldLeaveOut)
{
    std::vector<char> image = built({"update", "web", "web\\img"}, {{2, "a.png", "PNG"}, {0, "run.sh", "#!"}});
    PackageReport r = package_report(image, true);
    EXPECT_TRUE(r.sound) << r.text;
    EXPECT_NE(r.text.find("web/img/a.png"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("removes"), std::string::npos);

    image = built({"update", "a", "b", "c", "d", "e"}, {});
    EXPECT_NE(package_report(image, false).text.find("removes /mnt/mtd/update/html"), std::string::npos);

    // Names the writer refuses, set into a sound header by hand.
    image = built({"update", "web"}, {{1, "x", "1"}, {0, "y", "2"}});
    auto* h = reinterpret_cast<UpdatePackageHeader*>(image.data());
    std::strcpy(h->dirs[1], "..\\etc");
    std::strcpy(h->files[1].name, "..");
    r = package_report(image, false);
    EXPECT_FALSE(r.sound);
    EXPECT_NE(r.text.find("directory entry 1"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("file entry 1"), std::string::npos) << r.text;

    image = built({"update"}, {{0, "x", "12345"}});
    image.pop_back();
    r = package_report(image, true);
    EXPECT_FALSE(r.sound);
    EXPECT_NE(r.text.find("past the end"), std::string::npos) << r.text;
    EXPECT_FALSE(package_report(std::vector<char>(100, 'u'), true).sound);
}

TEST(ProgressBar, FillsWithTheShareDone)
{
    EXPECT_EQ(progress_text(0, 100, 10), "[----------]   0%  0/100 bytes");
    EXPECT_EQ(progress_text(55, 100, 10), "[#####-----]  55%  55/100 bytes");
    EXPECT_EQ(progress_text(0, 0, 4), "[####] 100%  0/0 bytes");
}

} // namespace
