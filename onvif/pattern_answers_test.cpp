// List answers the simulated camera does not send: an empty token, a count
// without a list, an over-long token.
#include "onvif/onvif_addresses.h"
#include "onvif/pattern_answers.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PatternAnswer, OnlyAUsableFirstTokenReplacesTheOldOne)
{
    const std::string long_token(80, 'p');
    struct Case {
        const char* first;  // nullptr: the answer has a count but no list
        int size;
        std::string token;  // TokenPattern afterwards (it held "Old_1")
        const char* count_line;
    } cases[] = {
        {"", 1, "Old_1", "Pattern cnt=1\n"},
        {nullptr, 3, "Old_1", "Pattern cnt=0\n"},
        {long_token.c_str(), 1, std::string(ONVIF_TOKEN_SIZE - 1, 'p'), "Pattern cnt=1\n"},
    };
    for (const Case& c : cases) {
        ns3__Pattern pattern{};
        pattern.token = const_cast<char*>(c.first);
        _ns2__GetPatternsResponse response{};
        response.__sizePattern = c.size;
        response.Pattern = c.first ? &pattern : nullptr;
        std::strcpy(TokenPattern, "Old_1");
        testing::internal::CaptureStdout();
        onvif_take_patterns(response);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind(c.count_line, 0), 0u) << out;
        EXPECT_EQ(TokenPattern, c.token);
    }
}

}  // namespace
