// A program that does not export the remote callback and client table gets
// the local server but no remote channel.
#include "platform/corvix.h"
#include "platform/corvix/test_util.h"

#include <gtest/gtest.h>

#include <string>

TEST(RemoteOff, NoExportedCallbackNoListener)
{
    TempRoot root;
    cx_ds_server local{};
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(cx_ds_server_init(&local), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cx_remote_port(), 0);
    EXPECT_NE(out.find("remote channel off"), std::string::npos) << out;
    cx_ds_server_shutdown(&local);
}
