// Reading scenario lines and files.
#include "sim/scenario/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

std::vector<Token> tokens(const std::string& line)
{
    std::vector<Token> out;
    std::string error;
    EXPECT_TRUE(scenario_tokenize(line, out, error)) << line << ": " << error;
    return out;
}

TEST(ScenarioTokenize, WordsTextsAndComments)
{
    auto t = tokens("expect lcd 1 \"a \\\"b\\\" # c\\r\\n\\\\\" within 300 # comment \"x\"");
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[3].text, "a \"b\" # c\r\n\\");
    EXPECT_TRUE(t[3].quoted);
    EXPECT_FALSE(t[4].quoted);
    EXPECT_EQ(t[5].text, "300");
    EXPECT_TRUE(tokens("   # only a comment").empty());
    EXPECT_EQ(tokens("wait 10# note").size(), 2u);
    auto empty = tokens("put /a \"\"");
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[2].text, "");
    EXPECT_TRUE(empty[2].quoted);
}

TEST(ScenarioTokenize, BrokenTexts)
{
    std::vector<Token> out;
    std::string error;
    for (const char* line : {"put /a \"open", "put /a \"bad \\q\"", "put /a \"ends \\"}) {
        EXPECT_FALSE(scenario_tokenize(line, out, error)) << line;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ScenarioLoad, IncludesAndLineNumbers)
{
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "/inc.scn") << "put /x \"1\"\n";
    std::ofstream(dir + "/main.scn") << "# head\n\nstart\ninclude \"inc.scn\"\npress enter\n";
    std::ofstream(dir + "/self.scn") << "include \"self.scn\"\n";
    std::ofstream(dir + "/bad.scn") << "start\nput /a \"open\n";
    std::vector<Step> steps;
    std::string error;
    ASSERT_TRUE(scenario_load(dir + "/main.scn", steps, error)) << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[1].words[0].text, "put");
    EXPECT_EQ(steps[1].file, dir + "/inc.scn");
    EXPECT_EQ(steps[2].line, 5);
    EXPECT_FALSE(scenario_load(dir + "/self.scn", steps, error));
    EXPECT_FALSE(scenario_load(dir + "/bad.scn", steps, error));
    EXPECT_NE(error.find("bad.scn:2:"), std::string::npos) << error;
    EXPECT_FALSE(scenario_load(dir + "/none.scn", steps, error));
}

TEST(ScenarioSanitizerReport, FoundByItsOwnLinesOnly)
{
    const std::string before = "Keyboard Mode : 48\nGet g_equinfo.camDesc=x\n";
    struct Case {
        const char* name;
        std::string log;
        const char* first;  // the excerpt's first line, "" for none
    } const cases[] = {
        {"thread", before + "==================\nWARNING: ThreadSanitizer: data race (pid=7)\n  Write of size 8\n",
         "WARNING: ThreadSanitizer: data race (pid=7)"},
        {"address", before + "=================================================================\n"
                             "==2019==ERROR: AddressSanitizer: heap-use-after-free on address 0x6\n",
         "==2019==ERROR: AddressSanitizer: heap-use-after-free on address 0x6"},
        {"leak", before + "==12==ERROR: LeakSanitizer: detected memory leaks\n",
         "==12==ERROR: LeakSanitizer: detected memory leaks"},
        {"undefined", before + "/src/ui/entry.cpp:41:9: runtime error: signed integer overflow\n",
         "/src/ui/entry.cpp:41:9: runtime error: signed integer overflow"},
        {"summary_only", before + "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:1:2\n",
         "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:1:2"},
        {"clean", before + "To reboot system...\n", ""},
        {"quoted_in_a_line", before + "Manufacturer: WARNING: ThreadSanitizer: data race\nmodel x: runtime error: y\n", ""},
    };
    for (const Case& c : cases) {
        const std::string excerpt = sanitizer_report(c.log);
        EXPECT_EQ(excerpt.substr(0, excerpt.find('\n')), c.first) << c.name;
    }
    std::string long_report = "WARNING: ThreadSanitizer: data race\n";
    for (int i = 0; i < 40; ++i)
        long_report += "  #" + std::to_string(i) + " frame\n";
    EXPECT_EQ(sanitizer_report(long_report, 5), "WARNING: ThreadSanitizer: data race\n  #0 frame\n  #1 frame\n"
                                                "  #2 frame\n  #3 frame\n");
}

}  // namespace
