// Remote commands and the update upload over the framework library's real
// remote channel, logged in, against a scratch device root.
#include "app/process.h"
#include "mgmt/package_writer.h"
#include "mgmt/tests/remote_fixture.h"
#include "mgmt/update_package.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace mgmt_test;

namespace {

std::string package_of(const std::vector<std::string>& dirs, const std::vector<PackageSourceFile>& files)
{
    std::vector<char> image;
    std::string error;
    EXPECT_TRUE(package_build(dirs, files, &image, &error)) << error;
    return std::string(image.begin(), image.end());
}

UpdatePackageHeader& header_in(std::string& package) { return *reinterpret_cast<UpdatePackageHeader*>(&package[0]); }

// Every path below `dir`, relative, sorted.
std::vector<std::string> tree_of(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(std::filesystem::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(RemoteDispatch, LengthFieldThatDisagreesWithTheFrameIsRejected)
{
    for (int delta : {-1, 1}) {
        std::vector<char> m = command(MSG_REMOTECLI_RESTART);
        int32_t word = CX_REMOTE_HDR_LEN + delta;
        std::memcpy(m.data() + 8, &word, 4);
        testing::internal::CaptureStdout();
        EXPECT_EQ(parse_remote_msg(&cli_ctl_ctx, 5, m.data(), static_cast<int>(m.size())), -1);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  ":B  datalen=" + std::to_string(word) + " len=88\n");
    }
    EXPECT_EQ(poweroff.load(), 0);
    // A frame shorter than the header is rejected the same way.
    std::vector<char> m = command(MSG_REMOTECLI_RESTART);
    EXPECT_EQ(parse_remote_msg(&cli_ctl_ctx, 5, m.data(), 40), -1);
    // Another class is ignored, and a sender outside the table gets nothing.
    m = command(MSG_REMOTECLI_RESTART, 33);
    EXPECT_EQ(parse_remote_msg(&cli_ctl_ctx, 5, m.data(), 88), 0);
    m = command(MSG_REMOTECLI_RESTART);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_remote_msg(&cli_ctl_ctx, 5, m.data(), 88), 0);
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("clientcontrol:get_cliinfo_idx_from_fd error!fd=5"),
              std::string::npos);
    EXPECT_EQ(poweroff.load(), 0);
}

TEST(RemoteSendFlag, RepliesWaitForTheFlagAndTheDataSenderSendsAll)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A reply waits while another thread holds the flag, and goes out after.
    // Timed from before the holder starts: its 50 ms cannot begin earlier.
    g_remote_send_flag = 1;
    const auto start = std::chrono::steady_clock::now();
    std::thread holder([] {
        usleep(50000);
        g_remote_send_flag = 0;
    });
    EXPECT_EQ(DVR_NET_send_common_msg(sv[0], 32, 29, 5, 0, 88), 88);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    holder.join();
    EXPECT_EQ(g_remote_send_flag.load(), 0) << "released after the send";
    Reply r = read_reply(sv[1]);
    EXPECT_EQ(r.status, 5);

    // 5000 bytes in pieces; a socket of 0 fails and still releases the flag.
    const std::string data(5000, 'd');
    EXPECT_EQ(DVR_NET_Socket_Send_Data(sv[0], data.data(), static_cast<long>(data.size())), 1);
    std::string got(5000, '\0');
    size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::read(sv[1], &got[have], got.size() - have);
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(DVR_NET_Socket_Send_Data(0, data.data(), 1), -1);
    EXPECT_EQ(g_remote_send_flag.load(), 0);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST_F(RemoteChannelTest, RestartIsAnsweredThenAsked)
{
    const int fd = login();
    ASSERT_TRUE(send(fd, command(MSG_REMOTECLI_RESTART)));
    const Reply r = read_reply(fd);
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.msg_class, REMOTE_MSG_CLASS);
    EXPECT_EQ(r.type, MSG_REMOTECLI_RESTART);
    EXPECT_EQ(r.status, REMOTE_STATUS_OK);
    EXPECT_EQ(r.extra, 0);
    eventually([] { return poweroff.load() != 0; });
    EXPECT_EQ(poweroff.load(), 1);
    EXPECT_EQ(restartflag.load(), 1);
    poweroff = 0;
    restartflag = 0;
}

TEST_F(RemoteChannelTest, FactoryResetWritesTheFlagAndDropsTheRegistryButKeepsRunning)
{
    root_.write("/mnt/mtd/save_onvif_dev", std::string(9684, '\0'));
    root_.write("/mnt/mtd/net_conf", "ipcamIP 10.0.0.9\n");
    const int fd = login();
    ASSERT_TRUE(send(fd, command(MSG_REMOTECLI_DEFAULT)));
    const Reply r = read_reply(fd);
    EXPECT_EQ(r.type, MSG_REMOTECLI_DEFAULT);
    EXPECT_EQ(r.status, REMOTE_STATUS_OK);
    EXPECT_EQ(root_.read("/mnt/mtd/default"), "default:1\n");
    EXPECT_FALSE(root_.exists("/mnt/mtd/save_onvif_dev"));
    EXPECT_EQ(root_.read("/mnt/mtd/net_conf"), "ipcamIP 10.0.0.9\n");
    EXPECT_EQ(poweroff.load(), 0);

    // Without a writable flash the reset is refused.
    std::filesystem::remove(root_.host("/mnt/mtd/default"));
    std::filesystem::create_directory(root_.host("/mnt/mtd/default"));
    ASSERT_TRUE(send(fd, command(MSG_REMOTECLI_DEFAULT)));
    EXPECT_EQ(read_reply(fd).status, REMOTE_STATUS_FAILED);
}

TEST_F(RemoteChannelTest, FirstSegmentNamesAreCheckedByKind)
{
    struct Case {
        int kind;
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {0, "fw.aps", true},  {0, "fw.csf", true},   {0, "fw.apc", false}, {0, "fw.bin", false},
        {1, "web.apc", true}, {1, "web.aps", false}, {2, "anything", true}, {2, "..", false},
        {0, "../mnt/mtd/x.aps", false}, {2, "", false}, {1, "a/b.apc", false},
    };
    const int a = login();
    const int b = login();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.name);
        ASSERT_TRUE(send(a, segment(c.kind, c.name, SEGMENT_FIRST, "xyz")));
        const Reply r = read_reply(a);
        EXPECT_EQ(r.type, MSG_REMOTECLI_UPDATE);
        EXPECT_EQ(r.status, c.accepted ? REMOTE_STATUS_OK : REMOTE_STATUS_FAILED);
        EXPECT_EQ(r.extra, 0);
        if (c.accepted) {
            EXPECT_EQ(root_.read(std::string("/tmp/") + c.name), "xyz");
            finish(a, c.kind, c.name);
        } else {
            EXPECT_EQ(updateing.load(), -1) << "idle again";
            // Idle: another client may start at once.
            ASSERT_TRUE(send(b, segment(2, "probe", SEGMENT_FIRST, "")));
            EXPECT_EQ(read_reply(b).status, REMOTE_STATUS_OK);
            finish(b, 2, "probe");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root_.host("/mnt/mtd/x.aps")));
}

TEST_F(RemoteChannelTest, OneUploadAtATimeAndStraySegmentsAreWrittenNowhere)
{
    const int a = login();
    const int b = login();
    // Further and last segments without an upload: refused, nothing written.
    for (int state : {SEGMENT_MORE, SEGMENT_LAST}) {
        ASSERT_TRUE(send(b, segment(0, "stray.aps", state, "data")));
        const Reply r = read_reply(b);
        EXPECT_EQ(r.status, REMOTE_STATUS_FAILED);
        EXPECT_EQ(r.extra, state);
    }
    EXPECT_FALSE(root_.exists("/tmp/stray.aps"));

    ASSERT_TRUE(send(a, segment(0, "one.aps", SEGMENT_FIRST, "AAAA")));
    EXPECT_EQ(read_reply(a).status, REMOTE_STATUS_OK);
    for (int state : {SEGMENT_FIRST, SEGMENT_MORE, SEGMENT_LAST}) {
        ASSERT_TRUE(send(b, segment(0, "two.aps", state, "BBBB")));
        const Reply r = read_reply(b);
        EXPECT_EQ(r.status, REMOTE_STATUS_FAILED);
        EXPECT_EQ(r.extra, REMOTE_EXTRA_BUSY);
    }
    EXPECT_FALSE(root_.exists("/tmp/two.aps"));
    ASSERT_TRUE(send(a, segment(0, "one.aps", SEGMENT_MORE, "aaaa")));
    const Reply more = read_reply(a);
    EXPECT_EQ(more.status, REMOTE_STATUS_OK);
    EXPECT_EQ(more.extra, SEGMENT_MORE);
    EXPECT_EQ(root_.read("/tmp/one.aps"), "AAAAaaaa");

    // The uploader leaves: its upload no longer blocks the others.
    ::close(a);
    fds_.erase(std::find(fds_.begin(), fds_.end(), a));
    eventually([] { return cx_cli_sock(&cli_ctl_ctx, 0) == 0 || cx_cli_sock(&cli_ctl_ctx, 1) == 0; });
    ASSERT_TRUE(send(b, segment(0, "two.aps", SEGMENT_FIRST, "BBBB")));
    EXPECT_EQ(read_reply(b).status, REMOTE_STATUS_OK);
    EXPECT_FALSE(root_.exists("/tmp/one.aps")) << "the dropped upload's partial file is removed";
}

TEST_F(RemoteChannelTest, SegmentWhoseDataLengthLeavesTheMessageIsRefused)
{
    const int fd = login();
    std::vector<char> m = segment(0, "a.aps", SEGMENT_FIRST, "abc");
    int32_t n = 4;
    std::memcpy(m.data() + REMOTE_SEGMENT_AT + offsetof(UpdateSegment, data_len), &n, 4);
    ASSERT_TRUE(send(fd, m));
    EXPECT_EQ(read_reply(fd).status, REMOTE_STATUS_FAILED);
    n = -1;
    std::memcpy(m.data() + REMOTE_SEGMENT_AT + offsetof(UpdateSegment, data_len), &n, 4);
    ASSERT_TRUE(send(fd, m));
    EXPECT_EQ(read_reply(fd).status, REMOTE_STATUS_FAILED);
    EXPECT_FALSE(root_.exists("/tmp/a.aps"));
    EXPECT_EQ(updateing.load(), -1);
}

TEST_F(RemoteChannelTest, TreeOf40FilesInThreeLevelsInstallsByteForByte)
{
    // 40 files spread over a root, web, web/img and web/img/icons.
    const std::string tree = root_.host("/src");
    const char* dirs[] = {"", "web", "web/img", "web/img/icons", "logo"};
    std::mt19937 rng(17);
    std::map<std::string, std::string> want;
    for (int i = 0; i < 40; ++i) {
        const std::string dir = dirs[i % 5];
        std::filesystem::create_directories(tree + "/" + dir);
        std::string contents(static_cast<size_t>(rng() % 5000), '\0');
        for (char& c : contents)
            c = static_cast<char>(rng());
        const std::string rel = (dir.empty() ? "" : dir + "/") + "f" + std::to_string(i) + ".bin";
        std::ofstream(tree + "/" + rel, std::ios::binary) << contents;
        want[rel] = contents;
    }
    std::vector<char> image;
    std::string error;
    ASSERT_TRUE(package_build_from_tree(tree, &image, &error)) << error;

    const int fd = login();
    const Reply done = upload(fd, 0, "fw.aps", std::string(image.begin(), image.end()), 4000);
    ASSERT_TRUE(done.got);
    EXPECT_EQ(done.type, MSG_REMOTECLI_UPDATE);
    EXPECT_EQ(done.status, REMOTE_STATUS_OK);
    EXPECT_EQ(done.extra, REMOTE_EXTRA_FINISHED);

    for (const auto& [rel, contents] : want) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(root_.read("/mnt/mtd/update/" + rel), contents);
        EXPECT_EQ(root_.mode("/mnt/mtd/update/" + rel), 0755u);
    }
    EXPECT_EQ(root_.mode("/mnt/mtd/update/web/img/icons"), 0755u);
    EXPECT_TRUE(root_.exists("/mnt/mtd/updateflag"));
    EXPECT_TRUE(root_.exists("/tmp/fw.aps")) << "the package stays in /tmp";
    EXPECT_EQ(updateing.load(), -1);
}

TEST_F(RemoteChannelTest, FileInABackslashDirectoryLandsInItsLevels)
{
    const int fd = login();
    const std::string pkg = package_of({"update", "web", "web\\img"}, {{2, "logo.png", "PNGDATA"}});
    EXPECT_EQ(upload(fd, 1, "w.apc", pkg).status, REMOTE_STATUS_OK);
    EXPECT_EQ(root_.read("/mnt/mtd/update/web/img/logo.png"), "PNGDATA");
}

TEST_F(RemoteChannelTest, MoreThanFiveDirectoriesReplaceTheOldHtmlAndLogoTrees)
{
    const int fd = login();
    for (int dirs : {5, 6}) {
        SCOPED_TRACE(dirs);
        std::filesystem::create_directories(root_.host("/mnt/mtd/update/html/old"));
        std::filesystem::create_directories(root_.host("/mnt/mtd/update/logo"));
        root_.write("/mnt/mtd/update/html/old/index.html", "old");
        root_.write("/mnt/mtd/update/logo/a.bmp", "old");
        std::vector<std::string> names{"update"};
        for (int i = 1; i < dirs; ++i)
            names.push_back("d" + std::to_string(i));
        EXPECT_EQ(upload(fd, 0, "p.aps", package_of(names, {{1, "new", "n"}})).status, REMOTE_STATUS_OK);
        EXPECT_EQ(root_.exists("/mnt/mtd/update/html/old/index.html"), dirs == 5);
        EXPECT_EQ(root_.exists("/mnt/mtd/update/logo/a.bmp"), dirs == 5);
        EXPECT_EQ(root_.read("/mnt/mtd/update/d1/new"), "n");
    }
}

TEST_F(RemoteChannelTest, UnsoundPackagesChangeNothing)
{
    struct Case {
        const char* what;
        void (*spoil)(std::string&);
    };
    const Case cases[] = {
        {"not updf", [](std::string& p) { p[0] = 'U'; }},
        {"not upda", [](std::string& p) { p[7] = 'b'; }},
        {"21 directories", [](std::string& p) { header_in(p).dir_count = 21; }},
        {"513 files", [](std::string& p) { header_in(p).file_count = 513; }},
        {"contents past the end", [](std::string& p) { header_in(p).files[1].length += 1; }},
        {"short package", [](std::string& p) { p.resize(PACKAGE_HEADER_LEN - 1); }},
        {"traversing names",
         [](std::string& p) {
             UpdatePackageHeader& h = header_in(p);
             std::strcpy(h.dirs[1], "..\\..\\..\\etc");
             std::strcpy(h.files[0].name, "../../../x");
             h.files[0].dir_index = 0;
         }},
    };
    std::filesystem::create_directories(root_.host("/mnt/mtd/update/html"));
    root_.write("/mnt/mtd/update/html/keep", "keep");
    const auto before = tree_of(root_.dir());
    const int fd = login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Six directories: a sound package would remove the html tree.
        std::string pkg = package_of({"update", "web", "a", "b", "c", "d"}, {{1, "a", "A"}, {1, "b", "B"}});
        c.spoil(pkg);
        const Reply r = upload(fd, 0, "bad.aps", pkg);
        EXPECT_EQ(r.status, REMOTE_STATUS_FAILED);
        EXPECT_EQ(r.extra, REMOTE_EXTRA_FINISHED);
        std::filesystem::remove(root_.host("/tmp/bad.aps"));
        EXPECT_EQ(tree_of(root_.dir()), before);
    }
    EXPECT_FALSE(root_.exists("/mnt/mtd/updateflag"));
}
