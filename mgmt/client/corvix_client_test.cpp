// corvix-client end to end: the program's own local control service and
// remote channel run in this test program on a scratch root, and the client
// is run as a person runs it, its output and exit status read back.
#include "app/process.h"
#include "config/camera_list.h"
#include "config/sysconfig.h"
#include "config/test_support.h"
#include "mgmt/local_control.h"
#include "mgmt/package_writer.h"
#include "mgmt/remote.h"
#include "platform/corvix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

struct ClientRun {
    int status = -1;
    std::string out; // standard output and standard error
};

class CorvixClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new settings_test::TempRoot;
        std::filesystem::create_directories(root_->host("/tmp"));
        root_->write("/mnt/mtd/admin_conf", "admin:pw:0\n::3\n");
        ::setenv("CORVIX_REMOTE_ADDR", "127.0.0.1", 1);
        ::setenv("CORVIX_REMOTE_PORT", "0", 1);
        Tavrel_config();
        cx_thread_create(nullptr, thread_wait_local_client, nullptr);
        for (int i = 0; i < 1000 && cx_remote_port() == 0; ++i)
            usleep(2000);
        ASSERT_GT(cx_remote_port(), 0);
    }
    // The server threads run on: the root stays for the whole program.

    static ClientRun client(std::vector<std::string> args, const char* password = nullptr)
    {
        args.insert(args.begin(), "corvix-client");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return {};
        if (password != nullptr)
            ::setenv("CORVIX_PASSWORD", password, 1);
        else
            ::unsetenv("CORVIX_PASSWORD");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, CORVIX_CLIENT_PATH, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ClientRun r;
        char buf[4096];
        for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
            r.out.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        return r;
    }
    static ClientRun local(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"local", "--root", root_->host("")});
        return client(args);
    }
    static std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = root_->host("/" + name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    static settings_test::TempRoot* root_;
};

settings_test::TempRoot* CorvixClient::root_ = nullptr;

// The value of one field in the client's listing of the network record.
std::string field(const std::string& listing, const std::string& label)
{
    const size_t at = listing.find(label + std::string(12 - label.size(), ' ') + " ");
    if (at == std::string::npos)
        return "(no " + label + ")";
    const size_t from = at + 13;
    return listing.substr(from, listing.find('\n', from) - from);
}

// The program's records belong to its server thread here: the test reads
// them only through the client and the files.
TEST_F(CorvixClient, ShowsAndSetsTheNetworkKeepingWhatIsNotGiven)
{
    ClientRun r = local({"network"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string before = r.out;
    const std::string onvif_port = field(before, "ONVIF port");

    r = local({"static", "10.1.2.40", "255.255.0.255"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("netmask"), std::string::npos) << r.out;
    EXPECT_EQ(local({"network"}).out, before) << "nothing was sent";

    r = local({"static", "10.1.2.40", "255.255.255.0", "10.1.2.1", "--rtsp-port", "8554"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("next start"), std::string::npos) << r.out;
    const std::string after = local({"network"}).out;
    EXPECT_EQ(field(after, "address"), "10.1.2.40");
    EXPECT_EQ(field(after, "gateway"), "10.1.2.1");
    EXPECT_EQ(field(after, "RTSP port"), "8554");
    EXPECT_EQ(field(after, "ONVIF port"), onvif_port);
    EXPECT_EQ(field(after, "MAC"), field(before, "MAC"));
    EXPECT_NE(root_->read("/mnt/mtd/net_conf").find("ipcamIP 10.1.2.40\n"), std::string::npos);

    r = local({"dhcp", "--dns", "10.1.2.53"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(field(r.out, "mode"), "DHCP") << r.out;
    EXPECT_EQ(field(r.out, "DNS"), "10.1.2.53") << r.out;
}

TEST_F(CorvixClient, ReplacesTheCamerasAndListsThemWithoutPasswords)
{
    const std::string list = file("cams.txt", "# two cameras\n192.168.1.21:80:admin:s3cret:4\n192.168.1.22:8080:op:\n");
    ClientRun r = local({"save-cameras", list});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string saved = root_->read("/mnt/mtd/save_onvif_dev");
    ASSERT_EQ(saved.size(), sizeof(CameraList));
    CameraList reg;
    std::memcpy(&reg, saved.data(), sizeof reg);
    EXPECT_EQ(reg.count, 2);
    EXPECT_STREQ(reg.entries[0].password, "s3cret");
    EXPECT_EQ(reg.entries[0].number, 4);
    EXPECT_EQ(reg.entries[1].port, 8080);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;

    const std::string out = root_->host("/saved.txt");
    r = local({"saved", "--out", out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  2  192.168.1.22     8080   op"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    EXPECT_EQ(root_->read("/saved.txt"), "192.168.1.21:80:admin:s3cret:4\n192.168.1.22:8080:op:\n");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    r = local({"save-cameras", file("bad.txt", "192.168.1.21:80:admin:x\n192.168.1.300:80:a:b\n")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("line 2"), std::string::npos) << r.out;
    EXPECT_EQ(root_->read("/mnt/mtd/save_onvif_dev"), saved) << "a bad file sends nothing";

    r = local({"found"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no cameras"), std::string::npos) << r.out;
}

TEST_F(CorvixClient, TimesNetworkRecordRoundTrips)
{
    const ClientRun r = local({"rtt", "20"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("type 47 round trip, 20 requests, a connection each: median "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("connection alone (connect and close), same run:"), std::string::npos) << r.out;
    EXPECT_EQ(local({"rtt", "0"}).status, 2);
}

TEST_F(CorvixClient, WritesTheUsersAndTheResetFlag)
{
    ClientRun r = local({"users", file("users.txt", "admin:new:pw:0\nviewer:look:2\n")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(root_->read("/mnt/mtd/admin_conf").substr(0, 34), "admin:new:pw:0\nviewer:look:2\n::3\n:");
    r = local({"users", file("users2.txt", "ad min:x:0\n")});
    EXPECT_EQ(r.status, 2) << r.out;
    root_->write("/mnt/mtd/admin_conf", "admin:pw:0\n::3\n"); // for the remote tests

    r = local({"reset"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(root_->read("/mnt/mtd/default").find("default:1\n"), std::string::npos);
}

TEST_F(CorvixClient, InstallsAPackageLocallyAndRefusesOneThatIsNone)
{
    std::vector<char> image;
    std::string error;
    ASSERT_TRUE(package_build({"update", "web", "web\\img"}, {{2, "a.png", "PNG!"}, {1, "i.html", "<p>"}}, &image, &error));
    const std::string pkg = file("fw-local.aps", std::string(image.begin(), image.end()));
    ClientRun r = local({"update", "system", pkg});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(root_->read("/mnt/mtd/update/web/img/a.png"), "PNG!");
    EXPECT_EQ(root_->read("/tmp/fw-local.aps").size(), image.size());

    const std::string junk = file("junk.aps", std::string(30000, 'j'));
    r = local({"update", "system", junk});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("updf"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(root_->host("/tmp/junk.aps")));
}

TEST_F(CorvixClient, RemoteUpdateInSegmentsWithProgressAndTheFinalAnswer)
{
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + 7);
    std::vector<char> image;
    std::string error;
    ASSERT_TRUE(package_build({"update", "bin"}, {{1, "blob", big}}, &image, &error));
    const std::string pkg = file("fw-remote.aps", std::string(image.begin(), image.end()));
    const std::string port = std::to_string(cx_remote_port());

    ClientRun r = client({"remote", "127.0.0.1", port, "admin", "update", "system", pkg}, "wrong");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("login: refused"), std::string::npos) << r.out;

    r = client({"remote", "127.0.0.1", port, "admin", "update", "system", pkg}, "pw");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("update: installed (status 5 extra 2)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100%  123216/123216 bytes"), std::string::npos) << r.out;
    EXPECT_EQ(root_->read("/mnt/mtd/update/bin/blob"), big);
    EXPECT_NE(r.out.find("123216 bytes sent in "), std::string::npos) << r.out;

    // The keyboard's own name check: kind 1 wants ".apc".
    r = client({"remote", "127.0.0.1", port, "admin", "update", "webui", pkg}, "pw");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("status 6 extra 0"), std::string::npos) << r.out;

    r = client({"remote", "127.0.0.1", port, "admin", "default"}, "pw");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("default: factory reset at the next start (status 5 extra 0)"), std::string::npos) << r.out;
}

} // namespace

// The channels' threads run on to the end: the program leaves without the
// exit handlers, so no library clean-up (the crypto library's tables) runs
// under them.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::fflush(nullptr);
    _exit(rc);
}
