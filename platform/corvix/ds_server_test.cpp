// The local message server: framing, bad frames, the client limit, the
// socket file and the restart request.
#include "platform/corvix.h"
#include "platform/corvix/test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct Delivery {
    int sock;
    int slot;
    std::vector<char> bytes;
    std::array<cx_ds_client, CX_DS_MAX_CLIENTS> clients; // the record as the callback saw it
};

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Delivery> g_got;

// Records the message, names the client's slot after the message's data
// text (as the program does for type 100) and answers "ok".
int on_message(cx_ds_server* srv, int sock, char* msg, int len)
{
    const int slot = cx_ds_client_slot(srv, sock);
    if (slot >= 0 && len >= CX_LOCAL_HDR_LEN)
        std::snprintf(srv->clients[slot].name, sizeof srv->clients[slot].name, "%.31s",
                      reinterpret_cast<cx_local_hdr*>(msg)->data);
    Delivery d{sock, slot, std::vector<char>(msg, msg + len), {}};
    std::memcpy(d.clients.data(), srv->clients, sizeof srv->clients);
    (void)!::send(sock, "ok", 2, MSG_NOSIGNAL);
    std::lock_guard<std::mutex> lock(g_mu);
    g_got.push_back(std::move(d));
    g_cv.notify_all();
    return 0;
}

class DsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_got.clear();
        }
        std::memset(&srv_, 0, sizeof srv_);
        ASSERT_EQ(cx_ds_server_init(&srv_), 0);
        sock_path_ = root_.path("/tmp/corvix_local.sock");
        loop_ = std::thread([this] { result_ = cx_ds_server_wait_msg(&srv_, on_message); });
    }
    void TearDown() override
    {
        cx_ds_server_stop(&srv_);
        loop_.join();
        cx_ds_server_shutdown(&srv_);
    }

    // Waits until `n` messages have been delivered in all.
    bool wait_for(size_t n, int ms = 2000)
    {
        std::unique_lock<std::mutex> lock(g_mu);
        return g_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_got.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_got.size();
    }
    Delivery at(size_t i)
    {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_got.at(i);
    }
    // Sends one good frame on `fd` and expects it delivered and answered.
    void round_trip(int fd, const char* name = "")
    {
        auto f = make_frame(CX_LOCAL_HDR_LEN, CX_LOCAL_HDR_LEN, 1, 100, 3);
        std::snprintf(f.data() + 28, 112, "%s", name);
        const size_t before = count();
        ASSERT_TRUE(send_bytes(fd, f.data(), f.size()));
        ASSERT_TRUE(wait_for(before + 1));
        char ok[2];
        ASSERT_TRUE(recv_exact(fd, ok, 2));
    }

    TempRoot root_;
    cx_ds_server srv_;
    std::string sock_path_;
    std::thread loop_;
    int result_ = -99;
};

TEST_F(DsServer, SocketFileUnderRootOwnerAndGroupOnly)
{
    struct stat st;
    ASSERT_EQ(::lstat(sock_path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(DsServer, MessageWrittenByteByByteIsDeliveredOnceWhole)
{
    const int fd = connect_unix(sock_path_);
    ASSERT_GE(fd, 0);
    const auto slow = make_frame(CX_LOCAL_HDR_LEN + 37, CX_LOCAL_HDR_LEN + 37, 1, 8, 1);
    for (char b : slow) {
        ASSERT_TRUE(send_bytes(fd, &b, 1));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Two more frames in one write are two deliveries.
    auto two = make_frame(CX_LOCAL_HDR_LEN, CX_LOCAL_HDR_LEN, 1, 47, 2);
    const auto big = make_frame(CX_LOCAL_MAX_MSG, CX_LOCAL_MAX_MSG, 1, 79, 3);
    two.insert(two.end(), big.begin(), big.end());
    ASSERT_TRUE(send_bytes(fd, two.data(), two.size()));

    ASSERT_TRUE(wait_for(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(at(0).bytes, slow);
    EXPECT_EQ(at(1).bytes, std::vector<char>(two.begin(), two.begin() + CX_LOCAL_HDR_LEN));
    EXPECT_EQ(at(2).bytes, big);
    // The callback got this client's socket: its answers arrive here.
    char ok[6];
    EXPECT_TRUE(recv_exact(fd, ok, sizeof ok));
    ::close(fd);
}

struct BadFrame {
    const char* what;
    size_t sent;          // bytes written
    uint32_t length_word; // the header's total length
    bool client_closes;   // the client ends the connection after writing
};

TEST_F(DsServer, BadFrameClosesOnlyThatConnectionAndDeliversNothing)
{
    const BadFrame cases[] = {
        {"length below the header", CX_LOCAL_HDR_LEN, CX_LOCAL_HDR_LEN - 1, false},
        {"length zero", CX_LOCAL_HDR_LEN, 0, false},
        {"length above the maximum", CX_LOCAL_HDR_LEN, CX_LOCAL_MAX_MSG + 1, false},
        {"negative length", CX_LOCAL_HDR_LEN, 0xffffffffu, false},
        {"header cut short", 60, CX_LOCAL_HDR_LEN, true},
        {"payload cut short", CX_LOCAL_HDR_LEN + 10, CX_LOCAL_HDR_LEN + 60, true},
    };
    const int good = connect_unix(sock_path_);
    ASSERT_GE(good, 0);
    round_trip(good);
    for (const BadFrame& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = count();
        const int bad = connect_unix(sock_path_);
        ASSERT_GE(bad, 0);
        const auto f = make_frame(c.sent, c.length_word, 1, 8, 5);
        ASSERT_TRUE(send_bytes(bad, f.data(), f.size()));
        if (c.client_closes)
            ::shutdown(bad, SHUT_WR);
        EXPECT_TRUE(closed_by_peer(bad));
        ::close(bad);
        round_trip(good);
        EXPECT_EQ(count(), before + 1) << "only the good client's message is delivered";
    }
    ::close(good);
}

TEST_F(DsServer, EleventhClientIsRefusedAndTheOthersStayServed)
{
    std::vector<int> fds;
    for (int i = 0; i < CX_DS_MAX_CLIENTS; ++i) {
        fds.push_back(connect_unix(sock_path_));
        ASSERT_GE(fds.back(), 0);
        round_trip(fds.back(), ("client" + std::to_string(i)).c_str());
    }
    std::set<int> slots;
    for (size_t i = 0; i < count(); ++i)
        slots.insert(at(i).slot);
    EXPECT_EQ(slots, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    const int eleventh = connect_unix(sock_path_);
    ASSERT_GE(eleventh, 0);
    EXPECT_TRUE(closed_by_peer(eleventh));
    ::close(eleventh);
    for (int fd : fds)
        round_trip(fd);

    // A client that leaves frees its slot, and its name with it.
    const int leaving_slot = at(3).slot;
    ::close(fds[3]);
    bool cleared = false;
    for (int tries = 0; tries < 100 && !cleared; ++tries) {
        round_trip(fds[0]);
        cleared = at(count() - 1).clients[leaving_slot].name[0] == '\0';
    }
    EXPECT_TRUE(cleared);
    fds[3] = connect_unix(sock_path_);
    round_trip(fds[3], "newcomer");
    EXPECT_EQ(at(count() - 1).slot, leaving_slot);
    for (int fd : fds)
        ::close(fd);
}

TEST_F(DsServer, RemovedSocketFileAsksForARestart)
{
    ASSERT_EQ(::unlink(sock_path_.c_str()), 0);
    loop_.join();
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(srv_.state, CX_DS_STATE_RESTART);
    cx_ds_server_shutdown(&srv_);

    std::memset(&srv_, 0, sizeof srv_);
    ASSERT_EQ(cx_ds_server_init(&srv_), 0);
    loop_ = std::thread([this] { result_ = cx_ds_server_wait_msg(&srv_, on_message); });
    const int fd = connect_unix(sock_path_);
    ASSERT_GE(fd, 0);
    round_trip(fd);
    ::close(fd);
}

} // namespace
