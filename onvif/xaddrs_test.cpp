#include "onvif/xaddrs.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Xaddrs, HostAndPortOfTheFirstUrl)
{
    struct Case {
        const char* xaddrs;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"http://192.168.1.64/onvif/device_service", "192.168.1.64", 0},
        {"http://192.168.1.64:8000/onvif/device_service http://[fe80::1]:8000/onvif/device_service",
         "192.168.1.64", 8000},
        {"  http://10.0.0.7:80/onvif/device_service\n", "10.0.0.7", 80},
        {"http://10.0.0.7:/onvif/x", "10.0.0.7", 0},            // colon without digits
        {"http://10.0.0.7:81abc/onvif/x", "10.0.0.7", 81},      // digits up to the first non-digit
        {"http://10.0.0.7:99999999999/onvif/x", "10.0.0.7", 2147483647},  // clamped, no overflow
        {"http://255.255.255.255/onvif", "255.255.255.255", 0},  // 15 characters fit
    };
    for (const Case& c : cases) {
        char host[ONVIF_HOST_SIZE] = "unchanged";
        int port = -1;
        ASSERT_EQ(onvif_parse_xaddrs(c.xaddrs, host, &port), 0) << c.xaddrs;
        EXPECT_STREQ(host, c.host) << c.xaddrs;
        EXPECT_EQ(port, c.port) << c.xaddrs;
    }
}

TEST(Xaddrs, UnusableTextsAreSkipped)
{
    const char* cases[] = {
        "",
        "http://",
        "http://192.168.1.64/device_service",                       // no /onvif
        "http://192.168.1.64/x http://192.168.1.65/onvif/device",   // only the first URL counts
        "http://1234567890123456/onvif/device_service",             // host of 16 characters
        "http:///onvif/device_service",                             // empty host
        "http://:80/onvif/device_service",
    };
    for (const char* c : cases) {
        char host[ONVIF_HOST_SIZE] = "unchanged";
        int port = -1;
        EXPECT_EQ(onvif_parse_xaddrs(c, host, &port), -1) << c;
        EXPECT_STREQ(host, "unchanged") << c;
        EXPECT_EQ(port, -1) << c;
    }
    char host[ONVIF_HOST_SIZE];
    int port;
    EXPECT_EQ(onvif_parse_xaddrs(nullptr, host, &port), -1);
}

TEST(Xaddrs, LongTextsStayInsideTheHostField)
{
    std::string long_host = "http://" + std::string(600, '9') + ":80/onvif/device_service";
    char host[ONVIF_HOST_SIZE] = "unchanged";
    int port = -1;
    EXPECT_EQ(onvif_parse_xaddrs(long_host.c_str(), host, &port), -1);
    // "/onvif" beyond the first 511 characters after the scheme is not seen.
    std::string far_path = "http://1.2.3.4" + std::string(600, 'a') + "/onvif/device_service";
    EXPECT_EQ(onvif_parse_xaddrs(far_path.c_str(), host, &port), -1);
    EXPECT_STREQ(host, "unchanged");
}

}  // namespace
