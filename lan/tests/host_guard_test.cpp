// In the host's own network namespace the bench backend forbids network
// changes, so nothing linked with it can reconfigure the machine it runs on.
// Only an interface that does not exist is named here, so a broken guard
// cannot do harm either.
#include "lan/if_ops.h"

#include <linux/sockios.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Shares its namespace with init or with the kernel's thread parent.
bool in_host_netns()
{
    struct stat self {};
    if (stat("/proc/self/ns/net", &self) != 0)
        return false;
    for (const char* ref : {"/proc/1/ns/net", "/proc/2/ns/net"}) {
        struct stat st {};
        if (stat(ref, &st) == 0 && st.st_ino == self.st_ino && st.st_dev == self.st_dev)
            return true;
    }
    return false;
}

TEST(LanHostGuard, ChangesAreRefusedInTheHostNamespace)
{
    if (!in_host_netns())
        GTEST_SKIP() << "not in the host's network namespace";
    ::testing::internal::CaptureStdout();
    const uint8_t mac[6] = {0x00, 0x84, 1, 2, 3, 4};
    EXPECT_FALSE(lan_changes_allowed());
    EXPECT_EQ(if_set_data("nkguard0", SIOCSIFADDR, "10.99.0.1"), -1);
    EXPECT_EQ(if_set_hwaddr("nkguard0", mac), -1);
    EXPECT_EQ(if_set_up("nkguard0", true), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("network change refused: this process runs in the host's own network namespace\n"),
              std::string::npos)
        << out;
}

} // namespace
