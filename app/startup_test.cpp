// Firmware-change clean-up and build stamp, on a temporary device root.
#include "app/process.h"

#include "platform/platform.h"
#include "sim/backend/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class DeviceRoot : public ::testing::Test {
public:
    void put_file(const std::string& path, const std::string& text) { put(path, text); }

protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/nk-app-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ + "/etc");
        fs::create_directories(root_ + "/mnt/mtd");
        nk_set_root(root_.c_str());
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const std::string& path, const std::string& text)
    {
        std::ofstream(root_ + path, std::ios::binary) << text;
    }
    bool exists(const std::string& path) const { return fs::exists(root_ + path); }
    std::string read(const std::string& path) const
    {
        std::ifstream in(root_ + path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs `fn` and returns what it printed on stdout.
    template <class Fn>
    std::string printed(Fn fn)
    {
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }

    std::string root_;
};

// Flash files that a firmware change must remove, and ones it must keep.
void put_flash_files(DeviceRoot& t)
{
    for (const char* f : {"/mnt/mtd/net_conf", "/mnt/mtd/equinfo_conf", "/mnt/mtd/x.cfg", "/mnt/mtd/a.hzk",
                          "/mnt/mtd/HZK16", "/mnt/mtd/mountnfs", "/mnt/mtd/keyboard_mode", "/mnt/mtd/mddns",
                          "/mnt/mtd/boot.sh", "/mnt/mtd/boot_nk.sh", "/mnt/mtd/save_onvif_dev"})
        t.put_file(f, "x");
}

} // namespace

TEST_F(DeviceRoot, MissingFlashVersionCleansOnceThenStaysQuiet)
{
    put("/etc/Version", "1.0");
    put_flash_files(*this);
    fs::create_directories(root_ + "/mnt/mtd/dirconf");  // rm without -r leaves directories

    const std::string out = printed(check_firmware_change);
    EXPECT_NE(out.find("XXXXXXXXXXXXXXXXXXXXXXXX\nNeed clean mtd.\nXXXXXXXXXXXXXXXXXXXXXXXX\n"), std::string::npos);
    for (const char* gone : {"/mnt/mtd/net_conf", "/mnt/mtd/equinfo_conf", "/mnt/mtd/x.cfg", "/mnt/mtd/a.hzk",
                             "/mnt/mtd/HZK16", "/mnt/mtd/mountnfs", "/mnt/mtd/keyboard_mode", "/mnt/mtd/mddns",
                             "/mnt/mtd/boot.sh"})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_TRUE(exists("/mnt/mtd/boot_nk.sh"));
    EXPECT_TRUE(exists("/mnt/mtd/save_onvif_dev"));
    EXPECT_TRUE(exists("/mnt/mtd/dirconf"));
    EXPECT_EQ(read("/mnt/mtd/Version"), "1.0");

    const std::string again = printed(check_firmware_change);
    EXPECT_EQ(again, "buf1=49,buf2=49\n");
}

TEST_F(DeviceRoot, VersionFirstByteDecidesUpdateCleanUp)
{
    struct Case {
        const char* image;
        const char* flash;
        bool cleans;
        const char* line;
    } cases[] = {
        {"1.0", "1.1", false, "buf1=49,buf2=49\n"},  // only the first byte counts
        {"2.0", "1.0", true, "buf1=50,buf2=49\n"},
        {"1.0", "", true, "buf1=49,buf2=0\n"},       // an empty file counts as byte 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " vs " + c.flash);
        put("/etc/Version", c.image);
        put("/mnt/mtd/Version", c.flash);
        put_flash_files(*this);

        const std::string out = printed(check_firmware_change);
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
        EXPECT_EQ(out.find("Need update mtd.") != std::string::npos, c.cleans);
        EXPECT_EQ(exists("/mnt/mtd/net_conf"), !c.cleans);
        EXPECT_EQ(exists("/mnt/mtd/boot_nk.sh"), !c.cleans);
        EXPECT_TRUE(exists("/mnt/mtd/mddns"));  // an update keeps the MAC address
        EXPECT_TRUE(exists("/mnt/mtd/boot.sh"));
        if (c.cleans) {
            EXPECT_EQ(read("/mnt/mtd/Version"), c.image);
        }
    }
}

TEST_F(DeviceRoot, MissingImageVersionSkipsCleanUp)
{
    put("/mnt/mtd/net_conf", "x");
    EXPECT_EQ(printed(check_firmware_change), "Open version file failed.\n");
    EXPECT_TRUE(exists("/mnt/mtd/net_conf"));
}

TEST(BuildStamp, FormatsDigitsAndDateLine)
{
    struct Case {
        const char* date;
        const char* time;
        const char* digits;
        const char* line;
    } cases[] = {
        {"Sep  3 2019", "16:00:58", "20190903160058", "2019/09/03 16:00:58\n"},
        {"Dec 31 2026", "23:59:59", "20261231235959", "2026/12/31 23:59:59\n"},
        {"Foo 12 2020", "01:02:03", "20200012010203", "2020/00/12 01:02:03\n"},  // unknown month: 00
    };
    for (const Case& c : cases) {
        char digits[15];
        testing::internal::CaptureStdout();
        format_build_stamp(c.date, c.time, digits);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_STREQ(digits, c.digits);
    }
}

TEST_F(DeviceRoot, CheckInfoKeptEqualToRunningStamp)
{
    const std::string path = "/mnt/mtd/Check_info";
    // Missing: created silently with 14 digits, 'A', 0.
    const std::string first = printed(CheckVersion);
    EXPECT_EQ(first.find("Version : "), std::string::npos);
    const std::string stamp = read(path);
    ASSERT_EQ(stamp.size(), 16u);
    EXPECT_EQ(stamp[14], 'A');
    EXPECT_EQ(stamp[15], '\0');
    for (int i = 0; i < 14; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i])));

    // Equal: left alone (its modification time does not move).
    struct stat before {};
    stat((root_ + path).c_str(), &before);
    usleep(20000);
    const std::string second = printed(CheckVersion);
    EXPECT_NE(second.find("Version : " + stamp.substr(0, 15) + "\n"), std::string::npos);
    struct stat after {};
    stat((root_ + path).c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A different stamp or a byte other than 'A' at offset 14 is rewritten.
    for (std::string damaged : {std::string("19990101000000A") + '\0', stamp.substr(0, 14) + "B" + '\0',
                                std::string("short")}) {
        put(path, damaged);
        const std::string out = printed(CheckVersion);
        EXPECT_NE(out.find("Version : "), std::string::npos);
        EXPECT_EQ(read(path), stamp);
    }
}

TEST(Sleep, RsleepSleepsTheGivenMicroseconds)
{
    for (long us : {2000L, 1000000L}) {
        const auto t0 = std::chrono::steady_clock::now();
        rsleep(us);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(took, us);
        EXPECT_LT(took, us + 200000);
    }
}
