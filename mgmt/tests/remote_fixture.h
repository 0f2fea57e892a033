// A device root with the remote channel of the framework library running in
// this test program, and a logged-in client of it.
#pragma once

#include "config/test_support.h"
#include "mgmt/remote.h"
#include "mgmt/remote_records.h"
#include "mgmt/wire_frames.h"
#include "platform/corvix/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace mgmt_test {

// Replies and state changes come at once; the deadline only bounds a test
// whose reply never comes, and allows for a busy machine.
constexpr int kWaitMs = 30000;

// True once `done()` holds, false if it still fails after `ms`.
template <typename Pred>
bool eventually(Pred done, int ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Reply {
    bool got = false;
    int32_t msg_class = 0;
    int32_t type = 0;
    int32_t status = 0;
    int32_t extra = 0;
};

// Reads one remote reply within `ms`.
inline Reply read_reply(int fd, int ms = kWaitMs)
{
    Reply r;
    std::vector<char> f;
    if (!cx_client_recv_frame(fd, CX_REMOTE_HDR_LEN, CX_REMOTE_MAX_MSG, &f, ms))
        return r;
    RemoteMsgHeader h;
    std::memcpy(&h, f.data(), sizeof h);
    r = {true, h.msg_class, h.msg_type, h.status, h.extra};
    return r;
}

inline std::vector<char> command(int type, int cls = REMOTE_MSG_CLASS) { return remote_message(type, "", cls); }

inline std::vector<char> segment(int kind, const std::string& name, int state, const std::string& data)
{
    return update_segment(kind, name, state, data);
}

class RemoteChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root_.host("/tmp"));
        root_.write("/mnt/mtd/admin_conf", "admin:pw:0\n::3\n");
        ::setenv("CORVIX_REMOTE_ADDR", "127.0.0.1", 1);
        ::setenv("CORVIX_REMOTE_PORT", "0", 1);
        remote_update_reset();
        std::memset(&server_, 0, sizeof server_);
        ASSERT_EQ(cx_ds_server_init(&server_), 0); // starts the remote channel
        port_ = cx_remote_port();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        for (int fd : fds_)
            ::close(fd);
        // Let an installation thread finish before the root goes.
        eventually([] { return !update_installing(); });
        cx_ds_server_shutdown(&server_);
    }
    int login()
    {
        const int fd = cx_client_remote_login("127.0.0.1", port_, "admin", "pw");
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }
    static bool send(int fd, const std::vector<char>& m) { return cx_client_send(fd, m.data(), m.size()); }

    // Sends `package` in segments of `piece` bytes; returns the reply to the
    // last one (the "update finished" message).
    Reply upload(int fd, int kind, const std::string& name, const std::string& package, size_t piece = 8192)
    {
        size_t at = 0;
        for (int state = SEGMENT_FIRST;; state = SEGMENT_MORE) {
            const size_t n = std::min(piece, package.size() - at);
            const bool last = at + n == package.size() && state != SEGMENT_FIRST;
            const int s = last ? SEGMENT_LAST : state;
            if (!send(fd, segment(kind, name, s, package.substr(at, n))))
                return {};
            at += n;
            const Reply r = read_reply(fd);
            if (last || r.status != REMOTE_STATUS_OK)
                return until_idle(r);
            if (at == package.size()) { // the data ended with a first or further segment
                if (!send(fd, segment(kind, name, SEGMENT_LAST, "")))
                    return {};
                return until_idle(read_reply(fd));
            }
        }
    }

    // The installation thread sends its last reply and only then returns the
    // keyboard to idle (`updateing` -1): wait for that before the next step.
    static Reply until_idle(const Reply& r)
    {
        eventually([] { return !update_installing() && updateing.load() == -1; });
        return r;
    }

    // Ends the upload in progress with a last segment; the package is no
    // package, so the installation fails at once and the keyboard is idle.
    void finish(int fd, int kind, const std::string& name)
    {
        ASSERT_TRUE(send(fd, segment(kind, name, SEGMENT_LAST, "")));
        const Reply r = read_reply(fd);
        EXPECT_EQ(r.status, REMOTE_STATUS_FAILED);
        EXPECT_EQ(r.extra, REMOTE_EXTRA_FINISHED);
        eventually([] { return !update_installing(); });
    }

    settings_test::TempRoot root_;
    cx_ds_server server_{};
    int port_ = 0;
    std::vector<int> fds_;
};

} // namespace mgmt_test
