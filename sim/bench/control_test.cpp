// The control socket: registry dispatch, the line protocol over a real
// socket, and the client's answers when nobody is listening.
#include "sim/backend/control_server.h"
#include "sim/bench/control_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

std::string echo_words(const std::vector<std::string>& words)
{
    std::string list;
    for (const std::string& w : words)
        list += (list.empty() ? "" : ",") + control_json_string(w);
    return control_ok("\"words\":[" + list + "]");
}

const bool echo_registered = (control_register("echo", echo_words), true);

std::string throwing(const std::vector<std::string>& words)
{
    return control_ok("\"n\":" + std::to_string(std::stoi(words.at(1))));
}

TEST(ControlDispatch, SplitsWordsAndAnswersErrors)
{
    ASSERT_TRUE(echo_registered);
    struct Case {
        const char* line;
        const char* reply;
    } const cases[] = {
        {"echo key down 5", "{\"ok\":true,\"words\":[\"echo\",\"key\",\"down\",\"5\"]}"},
        {"echo  a\r", "{\"ok\":true,\"words\":[\"echo\",\"a\"]}"},
        {"", "{\"ok\":false,\"error\":\"empty request\"}"},
        {"nope x", "{\"ok\":false,\"error\":\"unknown command: nope\"}"},
        {"echo \"q\\\x01\xe9", "{\"ok\":true,\"words\":[\"echo\",\"\\\"q\\\\\\u0001\\u00e9\"]}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control_dispatch(c.line), c.reply) << c.line;
    control_register("num", throwing);
    EXPECT_EQ(control_dispatch("num 7"), "{\"ok\":true,\"n\":7}");
    EXPECT_EQ(control_dispatch("num x").find("{\"ok\":false,\"error\":\"num: "), 0u);
    EXPECT_EQ(control_dispatch("num").find("{\"ok\":false,\"error\":\"num: "), 0u);
    EXPECT_EQ(control_dispatch("ping"), "{\"ok\":true,\"pid\":" + std::to_string(getpid()) + "}");
}

// The one server of this process, on a state directory longer than a socket
// address allows.
const std::string& server_dir()
{
    static const std::string dir = [] {
        const std::string d = "/tmp/nk-control-test-" + std::to_string(getpid()) + "/" + std::string(100, 'd');
        std::filesystem::create_directories(d);
        if (!control_server_start(control_socket_path(d)))
            ADD_FAILURE() << "control server: " << std::strerror(errno);
        return d;
    }();
    return dir;
}

struct ServerDirRemover {
    ~ServerDirRemover() { std::filesystem::remove_all("/tmp/nk-control-test-" + std::to_string(getpid())); }
} const remove_server_dir;

// A client connection to the test server (-1 on failure).
int connect_to_server()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const std::string cwd = std::filesystem::current_path().string();
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "control.sock");
    const bool ok = chdir(server_dir().c_str()) == 0 &&
                    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (chdir(cwd.c_str()) != 0 || !ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to the first newline (or the end) with a time-out.
std::string read_line(int fd, int timeout_ms = 2000)
{
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

std::string request(int fd, const std::string& line)
{
    // A turned-away connection may be closed before the request goes out.
    const std::string text = line + "\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return read_line(fd);
}

int open_descriptors()
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

double cpu_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(ControlSocket, SeveralRequestsOnOneConnectionAndOverlongLines)
{
    const std::string dir = server_dir();

    EXPECT_EQ(control_request(dir, "echo one", 2000), "{\"ok\":true,\"words\":[\"echo\",\"one\"]}");
    EXPECT_EQ(control_request(dir, "two\nthree", 2000).find("{\"ok\":false"), 0u);

    // One connection: a too-long line is refused and the next one answered.
    const int fd = connect_to_server();
    ASSERT_GE(fd, 0);
    const std::string requests = "echo a\n" + std::string(5000, 'x') + "\necho b\n";
    ASSERT_EQ(write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    std::string replies;
    char buf[512];
    while (std::count(replies.begin(), replies.end(), '\n') < 3) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        ASSERT_GT(n, 0);
        replies.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(replies,
              "{\"ok\":true,\"words\":[\"echo\",\"a\"]}\n"
              "{\"ok\":false,\"error\":\"request line too long\"}\n"
              "{\"ok\":true,\"words\":[\"echo\",\"b\"]}\n");
}

// The server shares the firmware's descriptor table: however many clients
// come, it holds only a few descriptors, and the rest are turned away.
TEST(ControlSocket, ConnectionsBeyondTheLimitAreTurnedAway)
{
    const int first = connect_to_server();
    ASSERT_EQ(request(first, "ping").find("{\"ok\":true"), 0u);  // the server runs
    close(first);
    const int before = open_descriptors();
    std::vector<int> clients;
    int refused = 0;
    for (int i = 0; i < 100; ++i) {
        const int fd = connect_to_server();
        ASSERT_GE(fd, 0) << i;
        clients.push_back(fd);
        const std::string reply = request(fd, "ping");
        if (reply == "{\"ok\":false,\"error\":\"too many connections\"}")
            ++refused;
        else
            EXPECT_EQ(reply.find("{\"ok\":true"), 0u) << i << ": " << reply;
    }
    EXPECT_GE(refused, 80);
    EXPECT_LE(open_descriptors() - before, 100 + 20) << "the server holds at most a handful";
    for (const int fd : clients)
        close(fd);
    // Freed slots are taken again.
    std::string reply;
    for (int tries = 0; tries < 50 && reply.find("{\"ok\":true") != 0; ++tries) {
        const int fd = connect_to_server();
        reply = request(fd, "ping");
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reply.find("{\"ok\":true"), 0u) << reply;
}

// With no descriptor left for a new connection, the server waits instead of
// spinning, and answers the client once descriptors are free again.
TEST(ControlSocket, NoDescriptorLeftNeverSpins)
{
    const int first = connect_to_server();
    ASSERT_EQ(request(first, "ping").find("{\"ok\":true"), 0u);
    close(first);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(open_descriptors() + 8);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = dup(0)) >= 0;)
        filler.push_back(fd);
    close(filler.back());  // room for the client's socket, none for the server's
    filler.pop_back();
    const int client = connect_to_server();
    ASSERT_GE(client, 0);
    const std::string line = "ping\n";
    ASSERT_EQ(write(client, line.data(), line.size()), static_cast<ssize_t>(line.size()));

    const double cpu0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double busy = cpu_seconds() - cpu0;
    EXPECT_LT(busy, 0.15) << "CPU seconds spent in 0.6 s with no descriptor free";

    for (const int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(read_line(client).find("{\"ok\":true"), 0u) << "answered once descriptors are free";
    close(client);
}

TEST(ControlClient, NobodyListeningIsAnErrorReply)
{
    const std::string reply = control_request("/nonexistent/kb9", "ping", 500);
    EXPECT_EQ(reply.find("{\"ok\":false,\"error\":\"cannot connect to /nonexistent/kb9/control.sock"),
              0u)
        << reply;
}

} // namespace
