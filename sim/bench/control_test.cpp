// The control socket: registry dispatch, the line protocol over a real
// socket, and the client's answers when nobody is listening.
#include "sim/backend/control_server.h"
#include "sim/bench/control_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

TEST(ControlSocket, SeveralRequestsOnOneConnectionAndOverlongLines)
{
    // A state directory longer than a socket address allows.
    const std::string dir = "/tmp/nk-control-test-" + std::to_string(getpid()) + "/" +
                            std::string(100, 'd');
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(control_server_start(control_socket_path(dir))) << std::strerror(errno);

    EXPECT_EQ(control_request(dir, "echo one", 2000), "{\"ok\":true,\"words\":[\"echo\",\"one\"]}");
    EXPECT_EQ(control_request(dir, "two\nthree", 2000).find("{\"ok\":false"), 0u);

    // One connection: a too-long line is refused and the next one answered.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "control.sock");
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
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
    std::filesystem::remove_all("/tmp/nk-control-test-" + std::to_string(getpid()));
}

TEST(ControlClient, NobodyListeningIsAnErrorReply)
{
    const std::string reply = control_request("/nonexistent/kb9", "ping", 500);
    EXPECT_EQ(reply.find("{\"ok\":false,\"error\":\"cannot connect to /nonexistent/kb9/control.sock"),
              0u)
        << reply;
}

} // namespace
