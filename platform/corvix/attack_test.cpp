// Both channels under attack: idle connections that never log in, logged-in
// clients that vanish, password guessing, an empty password, and a local
// client that never reads its replies. This test program exports the
// remote callback and the client table itself.
#include "platform/corvix.h"
#include "platform/corvix/client.h"
#include "platform/corvix/test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
cx_cli_ctl_ctx cli_ctl_ctx;
cx_cli_ctl_ctx* ctl_ctx = &cli_ctl_ctx;

// Answers every remote message as the restart handler does.
int parse_remote_msg(cx_cli_ctl_ctx*, int sock, char* msg, int)
{
    int type;
    std::memcpy(&type, msg + 12, sizeof type);
    cx_send_common_msg(sock, 32, type, 5, 0, 88);
    return 0;
}
}

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}


bool read_challenge(int fd, Challenge* ch, int ms)
{
    return recv_exact(fd, ch, sizeof *ch, ms) && ch->hdr.msg_class == CX_REMOTE_CLASS_LOGIN &&
           ch->hdr.msg_type == CX_LOGIN_CHALLENGE;
}

// Sends the response; the result status, or -1.
int answer(int fd, const Response& r)
{
    if (!send_bytes(fd, &r, sizeof r))
        return -1;
    cx_remote_hdr res{};
    if (!recv_exact(fd, &res, sizeof res, 20000) || res.msg_type != CX_LOGIN_RESULT)
        return -1;
    return res.status;
}

// Captures standard output (where cx_log writes) into a file.
class LogCapture {
public:
    LogCapture()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        std::snprintf(path_, sizeof path_, "/tmp/corvix-log-XXXXXX");
        const int fd = ::mkstemp(path_);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~LogCapture()
    {
        stop();
        ::unlink(path_);
    }
    std::string text()
    {
        std::fflush(stdout);
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void stop()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int saved_ = -1;
    char path_[32];
};

size_t lines_with(const std::string& text, const std::string& a, const std::string& b)
{
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
            ++n;
    return n;
}

class RemoteAttack : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.write("/mnt/mtd/admin_conf", "admin:s3cret:0\nguest::1\n::3\n");
        std::memset(&local_, 0, sizeof local_);
        ASSERT_EQ(cx_ds_server_init(&local_), 0);
        port_ = cx_remote_port();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override
    {
        for (int fd : fds_)
            ::close(fd);
        cx_ds_server_shutdown(&local_);
    }
    int keep(int fd)
    {
        fds_.push_back(fd);
        return fd;
    }

    TempRoot root_;
    cx_ds_server local_;
    int port_ = 0;
    std::vector<int> fds_;
};

// (a) Connections that never answer the challenge.
TEST_F(RemoteAttack, IdleConnectionsNeverKeepALoggedInClientOut)
{
    for (int i = 0; i < 3 * CX_REMOTE_MAX_CLIENTS; ++i) {
        const int fd = keep(connect_tcp(port_));
        ASSERT_GE(fd, 0);
    }
    const auto start = Clock::now();
    const int fd = cx_client_remote_login("127.0.0.1", port_, "admin", "s3cret");
    ASSERT_GE(fd, 0) << "a client with the password gets in while idle connections wait";
    keep(fd);
    EXPECT_LT(ms_since(start), 2000);
    EXPECT_EQ(cx_cli_sock(&cli_ctl_ctx, 0) != 0 || cx_cli_sock(&cli_ctl_ctx, 1) != 0, true);
}

TEST_F(RemoteAttack, ConnectionThatDoesNotLogInIsClosedWithinAFewSeconds)
{
    const int fd = keep(connect_tcp(port_));
    Challenge ch;
    ASSERT_TRUE(read_challenge(fd, &ch, 2000));
    const auto start = Clock::now();
    EXPECT_TRUE(closed_by_peer(fd, 6000));
    EXPECT_LE(ms_since(start), 5000);
}

// (b) Logged-in clients that vanish or idle.
class RemoteAttackShortIdle : public RemoteAttack {
protected:
    void SetUp() override
    {
        ::setenv("CORVIX_REMOTE_IDLE_TIMEOUT_MS", "400", 1);
        RemoteAttack::SetUp();
    }
};

TEST_F(RemoteAttackShortIdle, LoggedInClientThatGoesQuietIsClosedAndItsSlotFreed)
{
    const int fd = keep(cx_client_remote_login("127.0.0.1", port_, "admin", "s3cret"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_peer(fd, 3000));
    for (int i = 0; i < 100 && cx_cli_sock(&cli_ctl_ctx, 0) != 0; ++i)
        usleep(10000);
    EXPECT_EQ(__atomic_load_n(&cli_ctl_ctx.count, __ATOMIC_ACQUIRE), 0);
}

// The server side of a logged-in connection runs a keepalive timer, so a
// peer that vanished without FIN or RST is found out. /proc/net/tcp shows
// the timer as "02" in the "tr" column.
TEST_F(RemoteAttack, LoggedInConnectionHasKeepalive)
{
    const int fd = keep(cx_client_remote_login("127.0.0.1", port_, "admin", "s3cret"));
    ASSERT_GE(fd, 0);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len), 0);
    char local[16], remote[16];
    std::snprintf(local, sizeof local, ":%04X", port_);
    std::snprintf(remote, sizeof remote, ":%04X", ntohs(me.sin_port));
    // The timer column of the server's end, once the login result is acknowledged.
    std::string timer, seen;
    for (int i = 0; i < 100 && timer != "02"; ++i) {
        usleep(10000);
        std::ifstream in("/proc/net/tcp");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, loc, rem, st, queues, tm;
            f >> sl >> loc >> rem >> st >> queues >> tm;
            if (loc.size() > 5 && loc.substr(loc.size() - 5) == local && rem.size() > 5 &&
                rem.substr(rem.size() - 5) == remote) {
                timer = tm.substr(0, 2);
                seen = line;
            }
        }
    }
    EXPECT_EQ(timer, "02") << seen;
}

// (c) Password guessing.
TEST_F(RemoteAttack, FailedLoginsAreSlowedClosedAfterThreeAndLoggedOncePerBurst)
{
    LogCapture log;
    const int fd = keep(connect_tcp(port_));
    std::vector<long> waits; // from a refusal to the next challenge
    Challenge ch;
    ASSERT_TRUE(read_challenge(fd, &ch, 2000));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(answer(fd, response_for("admin", "guess-" + std::to_string(attempt), ch.nonce)), 6);
        const auto refused = Clock::now();
        if (attempt == 3)
            break;
        ASSERT_TRUE(read_challenge(fd, &ch, 20000)) << "a new challenge follows a refusal";
        waits.push_back(ms_since(refused));
    }
    EXPECT_TRUE(closed_by_peer(fd, 20000)) << "closed after the third failure";
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_GE(waits[0], 200);
    EXPECT_GT(waits[1], waits[0]) << "the delay grows";

    // A new connection from the same address waits too.
    const int again = keep(connect_tcp(port_));
    const auto start = Clock::now();
    ASSERT_TRUE(read_challenge(again, &ch, 20000));
    EXPECT_GE(ms_since(start), waits[1]);

    const std::string text = log.text();
    log.stop();
    EXPECT_EQ(lines_with(text, "127.0.0.1", "login"), 1u) << text;
    EXPECT_EQ(text.find("guess-"), std::string::npos) << "no password in the log";

    // The right password still gets in, and clears the slow-down.
    EXPECT_EQ(answer(again, response_for("admin", "s3cret", ch.nonce)), 5);
    const auto t = Clock::now();
    const int next = keep(cx_client_remote_login("127.0.0.1", port_, "admin", "s3cret"));
    EXPECT_GE(next, 0);
    // Still slowed down, its challenge would wait longer than the last delay.
    EXPECT_LT(ms_since(t), waits[1]);
}

// (d) An account with an empty password.
TEST_F(RemoteAttack, EmptyPasswordNeverLogsIn)
{
    bool refused = false;
    EXPECT_LT(cx_client_remote_login("127.0.0.1", port_, "guest", "", &refused), 0);
    EXPECT_TRUE(refused);
    root_.write("/mnt/mtd/admin_conf", "admin::0\n");
    EXPECT_LT(cx_client_remote_login("127.0.0.1", port_, "admin", "", &refused), 0);
    EXPECT_EQ(__atomic_load_n(&cli_ctl_ctx.count, __ATOMIC_ACQUIRE), 0);
}

// (e) A local client that never reads its replies.
std::atomic<int> g_big_replies{0};

int reply_big(cx_ds_server*, int sock, char* msg, int)
{
    std::vector<char> reply(9824, 'r');
    std::memcpy(reply.data(), msg, CX_LOCAL_HDR_LEN);
    const int32_t len = static_cast<int32_t>(reply.size());
    std::memcpy(reply.data() + 8, &len, 4);
    (void)!::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL);
    ++g_big_replies;
    return 0;
}

TEST(LocalAttack, ClientThatNeverReadsIsDroppedAndTheOthersAreServedAtOnce)
{
    TempRoot root;
    ::setenv("CORVIX_REMOTE_PORT", "off", 1);
    cx_ds_server srv{};
    ASSERT_EQ(cx_ds_server_init(&srv), 0);
    std::thread loop([&] { cx_ds_server_wait_msg(&srv, reply_big); });

    const std::string path = root.path("/tmp/corvix_local.sock");
    const int greedy = connect_unix(path);
    ASSERT_GE(greedy, 0);
    std::vector<char> requests;
    for (int i = 0; i < 100; ++i) {
        const auto f = make_frame(CX_LOCAL_HDR_LEN, CX_LOCAL_HDR_LEN, 1, 47, i);
        requests.insert(requests.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(send_bytes(greedy, requests.data(), requests.size()));
    usleep(300000);

    std::vector<long> rtts;
    for (int i = 0; i < 5; ++i) {
        const int fd = connect_unix(path);
        ASSERT_GE(fd, 0);
        const auto f = make_frame(CX_LOCAL_HDR_LEN, CX_LOCAL_HDR_LEN, 1, 47, 1000 + i);
        const auto start = Clock::now();
        ASSERT_TRUE(send_bytes(fd, f.data(), f.size()));
        std::vector<char> reply(9824);
        EXPECT_TRUE(recv_exact(fd, reply.data(), reply.size(), 30000));
        rtts.push_back(ms_since(start));
        ::close(fd);
    }
    for (long rtt : rtts)
        EXPECT_LT(rtt, 1000) << "served at once";
    // Reading now would make it a client that reads: give the server the
    // time to drop it first.
    usleep(1500000);
    EXPECT_TRUE(closed_by_peer(greedy, 5000)) << "the client that never reads is dropped";
    ::close(greedy);
    cx_ds_server_stop(&srv);
    loop.join();
    cx_ds_server_shutdown(&srv);
}

} // namespace
