// The web account file: default file, loading rules, replacement.
#include "config/accounts.h"

#include "config/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using settings_test::TempRoot;

namespace {

const char* const kAdmin = "/mnt/mtd/admin_conf";

std::unique_ptr<AccountTable> load()
{
    auto table = std::make_unique<AccountTable>();
    list_all_account(table.get());
    return table;
}

std::string nine_empty_slots()
{
    std::string s;
    for (int i = 0; i < 9; ++i)
        s += "::3\n";
    return s;
}

TEST(WebAccounts, MissingFileIsRecreatedWithTheFactoryAdministrator)
{
    TempRoot root;
    auto table = load();
    EXPECT_EQ("admin:admin-pw:0\n" + nine_empty_slots(), root.read(kAdmin));
    EXPECT_EQ(0600u, root.mode(kAdmin));
    ASSERT_EQ(1, table->count);
    EXPECT_STREQ("admin", table->entries[0].name);
    EXPECT_STREQ("admin-pw", table->entries[0].password);
    EXPECT_EQ(0, table->entries[0].level);
}

TEST(WebAccounts, MissingFactorySettingGivesAnEmptyPassword)
{
    TempRoot root;
    root.remove("/etc/factory_defaults");
    EXPECT_EQ(1, set_default_sysop());
    EXPECT_EQ("admin::0\n" + nine_empty_slots(), root.read(kAdmin));
}

TEST(WebAccounts, WordsFollowTheColonRules)
{
    TempRoot root;
    root.write(kAdmin, "bob:pa:ss:2\n"       // three colons: the middle one is the password's
                       "nocolon\n"           // skipped
                       "one:colon\n"         // an entry with nothing in it
                       ":secret:1\n"         // empty name: skipped
                       "eve:x:1234567\n"     // level from at most five digits
                       "tab\tsep:p:4\n"      // words are blank-separated
                       "long:" + std::string(40, 'p') + ":1\n");
    auto t = load();
    ASSERT_EQ(5, t->count);
    EXPECT_STREQ("bob", t->entries[0].name);
    EXPECT_STREQ("pa:ss", t->entries[0].password);
    EXPECT_EQ(2, t->entries[0].level);
    EXPECT_STREQ("", t->entries[1].name);
    EXPECT_STREQ("", t->entries[1].password);
    EXPECT_EQ(0, t->entries[1].level);
    EXPECT_STREQ("eve", t->entries[2].name);
    EXPECT_EQ(12345, t->entries[2].level);
    EXPECT_STREQ("sep", t->entries[3].name);
    EXPECT_EQ(std::string(31, 'p'), t->entries[4].password) << "cut to the field";
}

TEST(WebAccounts, MoreThanFiftyLinesLoadFifty)
{
    TempRoot root;
    std::string file;
    for (int i = 0; i < 60; ++i)
        file += "user" + std::to_string(i) + ":pw:1\n";
    root.write(kAdmin, file);
    auto t = load();
    EXPECT_EQ(50, t->count);
    EXPECT_STREQ("user49", t->entries[49].name);
}

TEST(WebAccounts, ReplacementWritesTenLinesAndEmptyNamesAsLevelThree)
{
    TempRoot root;
    UserEntry table[kUserTableEntries] = {};
    std::strcpy(table[0].name, "admin");
    std::strcpy(table[0].password, "new:pw");
    table[0].level = 0;
    std::strcpy(table[1].name, "guest");
    std::strcpy(table[1].password, "g\xc3\xa9\xff");  // bytes above 0x7f are no control characters
    table[1].level = 2;
    table[2].level = 1;  // empty name
    std::memset(table[3].name, 'n', sizeof table[3].name);  // no terminator: cut at the field
    EXPECT_EQ(0, replace_user_filelist(table));
    std::string expected = "admin:new:pw:0\nguest:g\xc3\xa9\xff:2\n::3\n" + std::string(32, 'n') + "::0\n";
    for (int i = 4; i < kUserTableEntries; ++i)
        expected += "::3\n";
    EXPECT_EQ(expected, root.read(kAdmin));
    EXPECT_EQ(0600u, root.mode(kAdmin));
}

TEST(WebAccounts, EntriesThatWouldAddLinesAreRefused)
{
    TempRoot root;
    const std::string before = "admin:a:0\n" + nine_empty_slots();
    root.write(kAdmin, before);
    const char* bad[][2] = {{"x", "pw\nroot:x:0"}, {"a:b", "pw"}, {"sp ace", "pw"}, {"x", "p w"}};
    for (auto& b : bad) {
        UserEntry table[kUserTableEntries] = {};
        std::strcpy(table[0].name, b[0]);
        std::strcpy(table[0].password, b[1]);
        EXPECT_EQ(-1, replace_user_filelist(table)) << b[0] << " / " << b[1];
        EXPECT_EQ(before, root.read(kAdmin));
    }
}

} // namespace
