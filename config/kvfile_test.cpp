// Key/value files: reading by substring search, healing from defaults,
// replacing values, and files that are damaged.
#include "config/kvfile.h"

#include "config/defaults.h"
#include "config/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using settings_test::TempRoot;

namespace {

std::vector<std::string> g_critical;
void record_critical(const char* line) { g_critical.emplace_back(line); }

const char* const kNet = "/mnt/mtd/net_conf";

struct ReadCase {
    const char* name;
    const char* path;
    const char* contents;  // nullptr: the file does not exist
    const char* key;
    const char* expected;  // the destination starts as "unchanged"
};

// Cases of the reading rules; the destination starts as "unchanged".
const ReadCase kReadCases[] = {
    {"prefix_key_first", kNet, "ipcamIP 192.168.1.212\nipcamIPMask 255.255.255.0\n", "ipcamIP", "192.168.1.212"},
    {"longer_key_after", kNet, "ipcamIP 192.168.1.212\nipcamIPMask 255.255.255.0\n", "ipcamIPMask", "255.255.255.0"},
    {"prefix_key_swapped", kNet, "ipcamIPMask 255.255.255.0\nipcamIP 192.168.1.212\n", "ipcamIP", "255.255.255.0"},
    {"text_three_words", "/mnt/mtd/equinfo_conf", "camDesc front door cam\n", "camDesc", "front door cam"},
    {"text_empty", "/mnt/mtd/equinfo_conf", "serverIP 1.2.3.4\ncamDesc \nserverName x\n", "camDesc", ""},
    {"text_cut_to_22", "/mnt/mtd/equinfo_conf", "serverName abcdefghijklmnopqrstuvwxyz\n", "serverName",
     "abcdefghijklmnopqrstuv"},
    {"text_no_newline", "/mnt/mtd/equinfo_conf", "serverIP 1.2.3.4\ncamDesc a b", "camDesc", "a b"},
    // Bytes above 0x7f are plain bytes whatever the signedness of char; 0xff
    // is no end of file.
    {"text_high_bytes", "/mnt/mtd/equinfo_conf", "camDesc caf\xc3\xa9 \xff\x80!\n", "camDesc", "caf\xc3\xa9 \xff\x80!"},
    {"word_first_of_many", kNet, "ddnsUser first second\n", "ddnsUser", "first"},
    {"shadowed_by_text_value", kNet, "camDesc my web_port 8080\nweb_port 80\n", "web_port", "8080"},
    {"shadowed_by_word_value", kNet, "sPPPoEUser web_port=8080\nweb_port 80\n", "web_port", "unchanged"},
    {"shadowed_by_line_tail", kNet, "ddnsUser xweb_port 8080\nweb_port 80\n", "web_port", "8080"},
    {"no_newline_at_end", kNet, "conn_mod 0\nweb_port 8080", "web_port", "8080"},
    {"key_without_value_at_end", kNet, "conn_mod 0\nweb_port", "web_port", "unchanged"},
    {"key_with_separator_only", kNet, "web_port \nconn_mod 0\n", "web_port", "unchanged"},
    {"no_table_missing_file", "/mnt/mtd/other_conf", nullptr, "web_port", "unchanged"},
    {"no_table_missing_key", "/mnt/mtd/other_conf", "a 1\n", "web_port", "unchanged"},
};

class KeyValueReadCase : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KeyValueReadCase, ValueFollowsTheRules)
{
    const ReadCase& c = GetParam();
    TempRoot root;
    if (c.contents != nullptr)
        root.write(c.path, c.contents);
    char destination[32] = "unchanged";
    EXPECT_EQ(0, getvar_from_file(c.path, c.key, destination));
    EXPECT_STREQ(c.expected, destination);
    if (c.contents != nullptr) {
        EXPECT_EQ(c.contents, root.read(c.path)) << "a read that finds its key never rewrites the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, KeyValueReadCase, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyValueRead, MissingKeyRewritesTheFileFromDefaults)
{
    TempRoot root;
    root.write(kNet, "conn_mod 0\nweb_port 8080\n");
    char destination[16] = "unchanged";
    getvar_from_file(kNet, "ipcamIP", destination);
    EXPECT_STREQ("192.168.1.212", destination);
    auto stored = settings_test::parse_map(root.read(kNet));
    EXPECT_EQ("1", stored["conn_mod"]) << "every other value of the file is back at its default";
    EXPECT_EQ("80", stored["web_port"]);
    EXPECT_EQ(20u, settings_test::parse_lines(root.read(kNet)).size());
}

TEST(KeyValueRead, MissingFileWithoutTableLogsTheCriticalEntry)
{
    TempRoot root;
    g_critical.clear();
    set_critical_log_sink(record_critical);
    char destination[16] = "unchanged";
    getvar_from_file("/mnt/mtd/other_conf", "web_port", destination);
    set_critical_log_sink(nullptr);
    EXPECT_STREQ("unchanged", destination);
    ASSERT_EQ(1u, g_critical.size());
    EXPECT_EQ(0u, g_critical[0].find("/mnt/mtd/other_conf open failed...! "));
    EXPECT_FALSE(root.exists("/mnt/mtd/other_conf"));
}

TEST(KeyValueRead, MissingFileIsCreatedFromDefaultsAndThePasswordNeverPrinted)
{
    TempRoot root;
    char destination[16] = "hunter2";
    testing::internal::CaptureStdout();
    getvar_from_file(kNet, "sPPPoEPassword", destination);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("hunter2"));
    EXPECT_NE(std::string::npos, out.find("/mnt/mtd/net_conf open failed...\n"));
    EXPECT_NE(std::string::npos, out.find("default /mnt/mtd/net_conf, sPPPoEPassword, ********"));
    EXPECT_STREQ("pppoe-846", destination) << "the default comes from the factory settings file";
    EXPECT_EQ(0600u, root.mode(kNet));
}

TEST(KeyValueRead, DamagedFilesNeverOverflowAField)
{
    struct Case {
        const char* name;
        std::string contents;
        const char* key;
        std::string expected;
    };
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
    const std::vector<Case> cases = {
        {"binary garbage heals", garbage, "web_port", "80"},
        {"zero-length heals", "", "web_port", "80"},
        {"over-long value cut by the read limit", "ddnsaddress " + std::string(300, 'a') + "\n", "ddnsaddress",
         std::string(51, 'a')},
        {"over-long line before the key", std::string(5000, 'x') + "\nweb_port 81\n", "web_port", "81"},
        {"NUL inside the value", std::string("web_port 8\0" "9\n", 12), "web_port", "8"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(kNet, c.contents);
        char destination[58] = "unchanged";
        getvar_from_file(kNet, c.key, destination);
        EXPECT_EQ(c.expected, destination) << c.name;
        EXPECT_EQ('\0', destination[sizeof destination - 1]) << c.name;
    }
    // A value wider than its field is cut to the field and stays terminated.
    TempRoot root;
    root.write(kNet, "ddnsUser abcdefghijkl\n");
    char small[8];
    std::memset(small, 'z', sizeof small);
    getvar_from_file(kNet, "ddnsUser", small);
    EXPECT_STREQ("abcdefg", small);
}

TEST(KeyValueSearch, FirstOccurrenceAndPosition)
{
    TempRoot root;
    root.write("/tmp_file", "aaab web_port 80\n");
    FILE* f = std::fopen(root.host("/tmp_file").c_str(), "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1, f_search_str(f, "aab")) << "an overlapping partial match is not skipped";
    EXPECT_EQ(' ', std::fgetc(f)) << "the file is left just after the occurrence";
    EXPECT_EQ(0, f_search_str(f, "web_port"));
    EXPECT_EQ(-1, f_search_str(f, "web_port"));
    std::fclose(f);
}

TEST(KeyValueWrite, AbsentKeyChangesNothingAndReturnsOne)
{
    TempRoot root;
    const std::string before = "conn_mod 0\nweb_port 8080\n";
    root.write(kNet, before);
    EXPECT_EQ(1, setvar_to_file(kNet, "video_port", "1"));
    EXPECT_EQ(before, root.read(kNet));
}

TEST(KeyValueWrite, ReplacesOnlyTheExactKey)
{
    TempRoot root;
    root.write(kNet, "ipcamIP 1.1.1.1\nipcamIPMask 255.0.0.0\nx ipcamIP\n");
    EXPECT_EQ(1, setvar_to_file(kNet, "ipcamIP", "2.2.2.2"));
    EXPECT_EQ("ipcamIP 2.2.2.2\nipcamIPMask 255.0.0.0\nx ipcamIP\n", root.read(kNet));
}

TEST(KeyValueWrite, MissingFileHealsThenWrites)
{
    TempRoot root;
    EXPECT_EQ(1, setvar_to_file(kNet, "web_port", "81"));
    auto stored = settings_test::parse_map(root.read(kNet));
    EXPECT_EQ("81", stored["web_port"]);
    EXPECT_EQ("192.168.1.212", stored["ipcamIP"]);
    EXPECT_EQ(0, setvar_to_file("/mnt/mtd/other_conf", "web_port", "81")) << "no defaults, no file";
}

TEST(KeyValueWrite, ValueCannotAddLines)
{
    TempRoot root;
    root.write(kNet, "sPPPoEUser abc\nconn_mod 1\n");
    setvar_to_file(kNet, "sPPPoEUser", "x\nconn_mod 0");
    EXPECT_EQ("sPPPoEUser x\nconn_mod 1\n", root.read(kNet));
}

TEST(KeyValueWrite, DamagedLinesAreKeptWithinTheWriteLimits)
{
    TempRoot root;
    root.write(kNet, "ddnsaddress " + std::string(300, 'a') + "\n" + std::string(400, 'k') + "\nweb_port 80");
    EXPECT_EQ(1, setvar_to_file(kNet, "web_port", "81"));
    auto lines = settings_test::parse_lines(root.read(kNet));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(std::string(62, 'a'), lines[0].second);
    EXPECT_LE(lines[1].first.size(), 254u);
    EXPECT_EQ("81", lines[2].second);
    EXPECT_EQ('\n', root.read(kNet).back());
}

TEST(KeyValueWrite, OneRewriteEqualsTheSequenceOfSingleWrites)
{
    const std::string start = "conn_mod 1\nweb_port\tx\nweb_port 80\n\nodd\n" + std::string("bin\0ary 1\n", 10) +
                              "dns1 " + std::string(70, 'd') + "\ndns0 1.1.1.1";
    const std::vector<KeyValue> pairs = {
        {"web_port", "81"}, {"dns0", "9.9.9.9"}, {"odd", "v"}, {"web_port", "82"}, {"absent", "1"}};
    std::string sequential;
    {
        TempRoot root;
        root.write(kNet, start);
        for (const KeyValue& kv : pairs)
            ASSERT_EQ(1, setvar_to_file(kNet, kv.key.c_str(), kv.value.c_str()));
        sequential = root.read(kNet);
    }
    TempRoot root;
    root.write(kNet, start);
    ASSERT_EQ(1, setvars_to_file(kNet, pairs));
    EXPECT_EQ(sequential, root.read(kNet));
    EXPECT_NE(std::string::npos, sequential.find("web_port 82\n"));
}

TEST(FactorySettings, MissingFileOrKeyGivesAnEmptyPassword)
{
    TempRoot root;
    root.write("/etc/factory_defaults", "ddnsPassword secret\n");
    char value[16] = "old";
    EXPECT_FALSE(factory_setting("sPPPoEPassword", value, sizeof value));
    EXPECT_STREQ("", value);
    getvar_from_file(kNet, "sPPPoEPassword", value);
    EXPECT_STREQ("", value) << "a missing factory setting is never replaced by an invented one";
    root.remove("/etc/factory_defaults");
    strcpy(value, "old");
    EXPECT_FALSE(factory_setting("ddnsPassword", value, sizeof value));
    EXPECT_STREQ("", value);
}

} // namespace

namespace {

TEST(KeyValueWrite, UnwritableDirectoryFailsCleanly)
{
    TempRoot root;
    std::filesystem::remove_all(root.host("/mnt/mtd"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, setvar_to_file(kNet, "web_port", "81"));
    EXPECT_EQ(0, defaults_setting(kNet));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("/etc/temp open failed..."));

    g_critical.clear();
    set_critical_log_sink(record_critical);
    char destination[16] = "unchanged";
    getvar_from_file(kNet, "web_port", destination);
    set_critical_log_sink(nullptr);
    EXPECT_STREQ("80", destination) << "the default, from memory";
    EXPECT_EQ(1u, g_critical.size());
}

} // namespace
