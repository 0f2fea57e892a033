// The remote-client channel: login, framing, bad frames, the client limit.
// This test program exports the callback and the client table itself.
#include "platform/corvix.h"
#include "platform/corvix/test_util.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
cx_cli_ctl_ctx cli_ctl_ctx;
cx_cli_ctl_ctx* ctl_ctx = &cli_ctl_ctx;
}

namespace {

struct Delivery {
    cx_cli_ctl_ctx* table;
    int sock;
    std::vector<char> bytes;
    int reply_result;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Delivery> g_got;
constexpr int kReplyPending = -1000;

} // namespace

// Records the message and answers it as the restart handler does.
extern "C" int parse_remote_msg(cx_cli_ctl_ctx* table, int sock, char* msg, int len)
{
    int type;
    std::memcpy(&type, msg + 12, sizeof type);
    int extra = 0; // an update segment is acknowledged with its state
    if (type == 48 && len >= 88 + 76)
        std::memcpy(&extra, msg + 88 + 68, sizeof extra);
    // Recorded before the answer goes out: a client that leaves on the
    // answer finds its message counted.
    size_t at;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_got.push_back({table, sock, std::vector<char>(msg, msg + len), kReplyPending});
        at = g_got.size() - 1;
    }
    const int sent = cx_send_common_msg(sock, 32, type, 5, extra, 88);
    std::lock_guard<std::mutex> lock(g_mu);
    g_got[at].reply_result = sent;
    g_cv.notify_all();
    return 0;
}

namespace {


class RemoteChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_got.clear();
        }
        root_.write("/mnt/mtd/admin_conf", "admin:s3cret:0\nop:pa:ss:1\n::3\n::3\n");
        std::memset(&local_, 0, sizeof local_);
        ASSERT_EQ(cx_ds_server_init(&local_), 0); // brings the remote channel up
        port_ = cx_remote_port();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override { cx_ds_server_shutdown(&local_); }

    // Connects and reads the challenge.
    int open_client(Challenge* ch)
    {
        const int fd = connect_tcp(port_);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(recv_exact(fd, ch, sizeof *ch));
        EXPECT_EQ(ch->hdr.msg_class, CX_REMOTE_CLASS_LOGIN);
        EXPECT_EQ(ch->hdr.msg_type, CX_LOGIN_CHALLENGE);
        EXPECT_EQ(ch->hdr.total_len, static_cast<int>(sizeof *ch));
        return fd;
    }
    // Sends the response and returns the result status (or -1: no result).
    static int answer(int fd, const Response& r)
    {
        if (!send_bytes(fd, &r, sizeof r))
            return -1;
        cx_remote_hdr res{};
        if (!recv_exact(fd, &res, sizeof res) || res.msg_class != CX_REMOTE_CLASS_LOGIN ||
            res.msg_type != CX_LOGIN_RESULT || res.total_len != CX_REMOTE_HDR_LEN)
            return -1;
        return res.status;
    }
    int login(const char* user, const std::string& password)
    {
        Challenge ch;
        const int fd = open_client(&ch);
        EXPECT_EQ(answer(fd, response_for(user, password, ch.nonce)), 5);
        return fd;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_got.size();
    }
    Delivery last()
    {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_got.back();
    }
    // Sends a restart request on `fd`; expects it delivered and answered.
    void round_trip(int fd)
    {
        const auto f = make_frame(CX_REMOTE_HDR_LEN, CX_REMOTE_HDR_LEN, 32, 29, 1);
        const size_t before = count();
        ASSERT_TRUE(send_bytes(fd, f.data(), f.size()));
        {
            std::unique_lock<std::mutex> lock(g_mu);
            ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(2), [&] {
                return g_got.size() > before && g_got.back().reply_result != kReplyPending;
            }));
        }
        cx_remote_hdr reply{};
        ASSERT_TRUE(recv_exact(fd, &reply, sizeof reply));
        EXPECT_EQ(reply.msg_class, 32);
        EXPECT_EQ(reply.msg_type, 29);
        EXPECT_EQ(reply.status, 5);
        EXPECT_EQ(reply.total_len, CX_REMOTE_HDR_LEN);
    }
    // Entries of the client table that hold a socket.
    static std::vector<int> admitted()
    {
        std::vector<int> slots;
        for (int i = 0; i < CX_REMOTE_MAX_CLIENTS; ++i)
            if (cx_cli_sock(&cli_ctl_ctx, i) != 0)
                slots.push_back(i);
        return slots;
    }
    static bool table_empty()
    {
        for (int i = 0; i < CX_REMOTE_MAX_CLIENTS; ++i)
            if (cx_cli_sock(&cli_ctl_ctx, i) != 0)
                return false;
        return true;
    }
    static bool wait_table_slot_free()
    {
        for (int i = 0; i < 200; ++i) {
            for (int k = 0; k < CX_REMOTE_MAX_CLIENTS; ++k)
                if (cx_cli_sock(&cli_ctl_ctx, k) == 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool wait_table_empty()
    {
        for (int i = 0; i < 200 && !table_empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return table_empty();
    }

    TempRoot root_;
    cx_ds_server local_;
    int port_ = 0;
};

TEST_F(RemoteChannel, RightPasswordAdmitsTheClientAndItsMessagesReachTheProgram)
{
    // The second account's password holds a colon.
    const std::pair<const char*, const char*> accounts[] = {{"admin", "s3cret"}, {"op", "pa:ss"}};
    for (const auto& [user, password] : accounts) {
        SCOPED_TRACE(user);
        const int fd = login(user, password);
        const std::vector<int> slots = admitted();
        ASSERT_EQ(slots.size(), 1u) << "admitted into the client table";
        EXPECT_STREQ(cli_ctl_ctx.cli[slots[0]].user, user);

        round_trip(fd);
        const Delivery d = last();
        EXPECT_EQ(d.table, &cli_ctl_ctx);
        EXPECT_EQ(d.sock, cx_cli_sock(&cli_ctl_ctx, slots[0]));
        EXPECT_EQ(d.bytes, make_frame(CX_REMOTE_HDR_LEN, CX_REMOTE_HDR_LEN, 32, 29, 1));
        EXPECT_EQ(d.reply_result, CX_REMOTE_HDR_LEN);

        ::close(fd);
        EXPECT_TRUE(wait_table_empty()) << "a client that leaves is taken out of the table";
    }
}

class RemoteChannelQuickRetry : public RemoteChannel {
protected:
    void SetUp() override
    {
        ::setenv("CORVIX_REMOTE_LOGIN_DELAY_MS", "1", 1);
        RemoteChannel::SetUp();
    }
};

TEST_F(RemoteChannelQuickRetry, WrongCredentialsAreRefusedAndNothingIsDelivered)
{
    const std::pair<const char*, const char*> attempts[] = {
        {"admin", "wrong"}, {"admin", "s3cret:0"}, {"nobody", "s3cret"}, {"", ""}, {"op", "pa"}};
    for (const auto& [user, password] : attempts) {
        SCOPED_TRACE(std::string(user) + "/" + password);
        Challenge ch;
        const int fd = open_client(&ch);
        EXPECT_EQ(answer(fd, response_for(user, password, ch.nonce)), 6);
        // A refusal is followed by a fresh challenge, not by admission.
        Challenge next;
        ASSERT_TRUE(recv_exact(fd, &next, sizeof next, 20000));
        EXPECT_EQ(next.hdr.msg_type, CX_LOGIN_CHALLENGE);
        EXPECT_NE(std::memcmp(next.nonce, ch.nonce, sizeof ch.nonce), 0);
        ::close(fd);
        EXPECT_TRUE(table_empty());
    }
    EXPECT_EQ(count(), 0u);
}

TEST_F(RemoteChannel, ResponseReplayedToANewNonceFails)
{
    Challenge first;
    const int a = open_client(&first);
    const Response seen = response_for("admin", "s3cret", first.nonce);
    EXPECT_EQ(answer(a, seen), 5);

    Challenge second;
    const int b = open_client(&second);
    EXPECT_NE(std::memcmp(first.nonce, second.nonce, sizeof first.nonce), 0);
    EXPECT_EQ(answer(b, seen), 6);
    EXPECT_EQ(admitted().size(), 1u);
    ::close(a);
    ::close(b);
}

TEST_F(RemoteChannel, AnythingButALoginFirstClosesTheConnection)
{
    // A command, and the bare header of a frame bigger than a login.
    const std::vector<char> firsts[] = {make_frame(CX_REMOTE_HDR_LEN, CX_REMOTE_HDR_LEN, 32, 29, 1),
                                        make_frame(CX_REMOTE_HDR_LEN, 1000, CX_REMOTE_CLASS_LOGIN, 2, 1)};
    for (const auto& f : firsts) {
        Challenge ch;
        const int fd = open_client(&ch);
        ASSERT_TRUE(send_bytes(fd, f.data(), f.size()));
        EXPECT_TRUE(closed_by_peer(fd));
        ::close(fd);
    }
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(table_empty());
}

class RemoteChannelShortLogin : public RemoteChannel {
protected:
    void SetUp() override
    {
        ::setenv("CORVIX_REMOTE_LOGIN_TIMEOUT_MS", "300", 1);
        RemoteChannel::SetUp();
    }
};

TEST_F(RemoteChannelShortLogin, ConnectionThatDoesNotLogInInTimeIsClosed)
{
    // The server's clock starts at accept, so the wait is timed from before
    // the connect: reading the challenge can take most of the 300 ms on a
    // slow machine (an emulated CPU), and must not count against the bound.
    Challenge ch;
    const auto start = std::chrono::steady_clock::now();
    const int idle = open_client(&ch);
    EXPECT_TRUE(closed_by_peer(idle, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ::close(idle);
    // Logging in in time is not cut off later.
    const int fd = login("admin", "s3cret");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    round_trip(fd);
    ::close(fd);
}

TEST_F(RemoteChannel, BadFrameClosesOnlyThatConnectionAndDeliversNothing)
{
    struct Case {
        const char* what;
        size_t sent;
        uint32_t length_word;
        bool client_closes;
    };
    const Case cases[] = {
        {"length below the header", CX_REMOTE_HDR_LEN, CX_REMOTE_HDR_LEN - 1, false},
        {"length zero", CX_REMOTE_HDR_LEN, 0, false},
        {"length above the maximum", CX_REMOTE_HDR_LEN, CX_REMOTE_MAX_MSG + 1, false},
        {"negative length", CX_REMOTE_HDR_LEN, 0xffffffffu, false},
        {"header cut short", 40, CX_REMOTE_HDR_LEN, true},
        {"payload cut short", CX_REMOTE_HDR_LEN + 100, CX_REMOTE_HDR_LEN + 1000, true},
    };
    const int good = login("admin", "s3cret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = count();
        const int bad = login("admin", "s3cret");
        const auto f = make_frame(c.sent, c.length_word, 32, 48, 7);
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

TEST_F(RemoteChannel, EleventhClientIsRefusedAndTheOthersStayServed)
{
    std::vector<int> fds;
    for (int i = 0; i < CX_REMOTE_MAX_CLIENTS; ++i)
        fds.push_back(login("admin", "s3cret"));
    // The eleventh may try, but its login is refused and it is closed.
    Challenge ch;
    const int eleventh = open_client(&ch);
    EXPECT_EQ(answer(eleventh, response_for("admin", "s3cret", ch.nonce)), 6);
    EXPECT_TRUE(closed_by_peer(eleventh));
    ::close(eleventh);
    for (int fd : fds)
        round_trip(fd);
    // A client that leaves makes room for a new one.
    ::close(fds[0]);
    ASSERT_TRUE(wait_table_slot_free());
    fds[0] = login("admin", "s3cret");
    round_trip(fds[0]);
    for (int fd : fds)
        ::close(fd);
}

#ifdef CORVIX_CLIENT_PATH
// Runs the command-line client with `password` on its standard input.
int run_client(const std::vector<std::string>& args, const std::string& password)
{
    int in[2];
    if (::pipe(in) != 0)
        return -1;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::unsetenv("CORVIX_PASSWORD");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, CORVIX_CLIENT_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    ::close(in[0]);
    const std::string line = password + "\n";
    (void)!::write(in[1], line.data(), line.size());
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RemoteChannel, CommandLineClientLogsInSendsAndUploadsInSegments)
{
    const std::string port = std::to_string(port_);
    EXPECT_EQ(run_client({"corvix-client", "remote", "127.0.0.1", port, "admin", "restart"}, "wrong"), 1);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(run_client({"corvix-client", "remote", "127.0.0.1", port, "admin", "restart"}, "s3cret"), 0);
    ASSERT_EQ(count(), 1u);
    cx_remote_hdr restart{};
    restart.msg_class = 32;
    restart.total_len = 88;
    restart.msg_type = 29;
    EXPECT_EQ(last().bytes, std::vector<char>(reinterpret_cast<char*>(&restart), reinterpret_cast<char*>(&restart + 1)));

    // 20000 bytes go out as a first, a further and a last segment.
    std::string package(20000, '\0');
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 13);
    root_.write("/tmp/pkg.aps", package);
    EXPECT_EQ(run_client({"corvix-client", "remote", "127.0.0.1", port, "op", "update", "0", root_.path("/tmp/pkg.aps"), "--force"},
                         "pa:ss"),
              0);
    std::string got;
    std::vector<int> states;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        for (size_t i = 1; i < g_got.size(); ++i) {
            const char* seg = g_got[i].bytes.data() + 88;
            int32_t kind, state, n;
            std::memcpy(&kind, seg, 4);
            std::memcpy(&state, seg + 68, 4);
            std::memcpy(&n, seg + 72, 4);
            EXPECT_EQ(kind, 0);
            EXPECT_STREQ(seg + 4, "pkg.aps");
            ASSERT_EQ(g_got[i].bytes.size(), 88u + 76u + static_cast<size_t>(n));
            states.push_back(state);
            got.append(seg + 76, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(states, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(got, package);
}
#endif

TEST(SendCommonMsg, SendsOneHeaderAndFailsWithoutSignalWhenThePeerIsGone)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(cx_send_common_msg(sv[0], 32, 48, 6, 3, 88), 88);
    cx_remote_hdr h;
    ASSERT_TRUE(recv_exact(sv[1], &h, sizeof h));
    EXPECT_EQ(h.head, 0);
    EXPECT_EQ(h.msg_class, 32);
    EXPECT_EQ(h.total_len, 88);
    EXPECT_EQ(h.msg_type, 48);
    EXPECT_EQ(h.status, 6);
    EXPECT_EQ(h.extra, 3);
    EXPECT_EQ(cx_send_common_msg(0, 32, 29, 5, 0, 88), -1);
    ::close(sv[1]);
    EXPECT_LT(cx_send_common_msg(sv[0], 32, 29, 5, 0, 88), 88); // no SIGPIPE: the process goes on
    ::close(sv[0]);
}

TEST(RemoteSettings, PortOffKeepsTheChannelOff)
{
    TempRoot root;
    ::setenv("CORVIX_REMOTE_PORT", "off", 1);
    cx_ds_server local{};
    ASSERT_EQ(cx_ds_server_init(&local), 0);
    EXPECT_EQ(cx_remote_port(), 0);
    cx_ds_server_shutdown(&local);
}

} // namespace
