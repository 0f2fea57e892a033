// The package reader against packages from the writer, and against headers
// that leave their tables, their package or the update tree.
#include "mgmt/package_writer.h"
#include "mgmt/update_package.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

std::vector<char> build(const std::vector<std::string>& dirs, const std::vector<PackageSourceFile>& files)
{
    std::vector<char> image;
    std::string error;
    EXPECT_TRUE(package_build(dirs, files, &image, &error)) << error;
    return image;
}

UpdatePackageHeader& header_of(std::vector<char>& image) { return *reinterpret_cast<UpdatePackageHeader*>(image.data()); }

} // namespace

TEST(UpdatePackage, WriterOutputReadsBackAsPlanned)
{
    std::vector<char> image = build({"update", "web", "web\\img", "logo"},
                                    {{2, "a.png", "PNG"}, {0, "top.bin", "0123456789"}, {3, "l.bmp", ""}});
    const UpdatePackageHeader& h = header_of(image);
    ASSERT_EQ(image.size(), PACKAGE_HEADER_LEN + 13);
    EXPECT_EQ(package_check(h, image.size()), PackageCheck::ok);
    EXPECT_EQ(h.files[0].offset, PACKAGE_HEADER_LEN);
    EXPECT_EQ(h.files[1].offset, PACKAGE_HEADER_LEN + 3);

    const PackagePlan plan = package_plan(h);
    EXPECT_TRUE(plan.skipped.empty());
    ASSERT_EQ(plan.dirs.size(), 3u);
    EXPECT_EQ(plan.dirs[1].prefixes, (std::vector<std::string>{"web", "web/img"}));
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[0].dir_path, "web/img");
    EXPECT_EQ(plan.files[0].dir_text, "web\\img");
    EXPECT_EQ(plan.files[1].dir_path, "");
    EXPECT_EQ(std::string(image.data() + plan.files[1].offset, plan.files[1].length), "0123456789");
}

TEST(UpdatePackage, HeadersThatLeaveTheirTablesOrPackageAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(UpdatePackageHeader&)> spoil;
        size_t cut; // bytes taken off the end of the package
        PackageCheck expect;
    };
    const std::vector<Case> cases = {
        {"file flag", [](UpdatePackageHeader& h) { h.file_flag[0] = 'x'; }, 0, PackageCheck::bad_file_flag},
        {"sub flag", [](UpdatePackageHeader& h) { h.sub_flag[3] = 'b'; }, 0, PackageCheck::bad_sub_flag},
        {"21 directories", [](UpdatePackageHeader& h) { h.dir_count = 21; }, 0, PackageCheck::bad_dir_count},
        {"negative directories", [](UpdatePackageHeader& h) { h.dir_count = -1; }, 0, PackageCheck::bad_dir_count},
        {"513 files", [](UpdatePackageHeader& h) { h.file_count = 513; }, 0, PackageCheck::bad_file_count},
        {"contents one byte short", [](UpdatePackageHeader&) {}, 1, PackageCheck::file_past_end},
        {"offset wraps 32 bits", [](UpdatePackageHeader& h) { h.files[1].offset = 0xfffffff0u; }, 0,
         PackageCheck::file_past_end},
        {"huge length", [](UpdatePackageHeader& h) { h.files[0].length = 0xffffffffu; }, 0,
         PackageCheck::file_past_end},
    };
    for (const Case& c : cases) {
        std::vector<char> image = build({"update", "web"}, {{1, "a", "aaaa"}, {1, "b", "bbbb"}});
        c.spoil(header_of(image));
        image.resize(image.size() - c.cut);
        EXPECT_EQ(package_check(header_of(image), image.size()), c.expect) << c.what;
    }
    std::vector<char> image = build({"update"}, {});
    EXPECT_EQ(package_check(header_of(image), PACKAGE_HEADER_LEN - 1), PackageCheck::short_header);
    EXPECT_EQ(package_check(header_of(image), PACKAGE_HEADER_LEN), PackageCheck::ok);
}

TEST(UpdatePackage, NamesThatLeaveTheTreeAreLeftOut)
{
    std::vector<char> image = build({"update", "web", "logo"}, {{1, "a", "A"}, {2, "b", "B"}, {1, "c", "C"}});
    UpdatePackageHeader& h = header_of(image);
    std::strcpy(h.dirs[2], "web\\..\\..");      // a traversing level
    std::strcpy(h.files[2].name, "../../x");     // a traversing file name
    h.file_count = 3;
    ASSERT_EQ(package_check(h, image.size()), PackageCheck::ok);
    PackagePlan plan = package_plan(h);
    ASSERT_EQ(plan.dirs.size(), 1u);
    EXPECT_EQ(plan.dirs[0].text, "web");
    ASSERT_EQ(plan.files.size(), 1u); // b lives in the dropped directory, c has a bad name
    EXPECT_EQ(plan.files[0].name, "a");
    EXPECT_EQ(plan.skipped.size(), 3u);

    h.files[0].dir_index = 7; // beyond dir_count
    h.files[0].name[0] = '.';
    h.files[0].name[1] = '\0';
    plan = package_plan(h);
    EXPECT_TRUE(plan.files.empty());

    for (const char* bad : {"", ".", "..", "a/b", "\\\\"}) {
        std::string path;
        EXPECT_FALSE(package_dir_path(bad, &path)) << bad;
    }
    std::string path;
    EXPECT_TRUE(package_dir_path("\\web\\\\img\\", &path));
    EXPECT_EQ(path, "web/img");
    // A 32-byte name without a NUL is read within its field.
    std::memset(h.dirs[1], 'd', PACKAGE_NAME_LEN);
    EXPECT_EQ(package_text(h.dirs[1]).size(), PACKAGE_NAME_LEN);
}

TEST(UpdatePackage, WriterRefusesWhatTheReaderWouldNotInstall)
{
    std::vector<char> image;
    std::string error;
    EXPECT_FALSE(package_build({"update", "a\\..\\b"}, {}, &image, &error));
    EXPECT_FALSE(package_build({"update"}, {{0, "../x", ""}}, &image, &error));
    EXPECT_FALSE(package_build({"update"}, {{1, "x", ""}}, &image, &error));
    EXPECT_FALSE(package_build({"update"}, {{0, std::string(32, 'n'), ""}}, &image, &error));
    EXPECT_FALSE(package_build(std::vector<std::string>(21, "d"), {}, &image, &error));
    EXPECT_FALSE(package_build({"update"}, std::vector<PackageSourceFile>(513, {0, "f", ""}), &image, &error));
    EXPECT_FALSE(error.empty());
}

TEST(UpdatePackage, TreeBecomesDirectoryAndFileEntries)
{
    char tmpl[] = "/tmp/nk-pkgtree-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string tree = tmpl;
    ASSERT_EQ(std::system(("mkdir -p " + tree + "/web/img/small && echo top > " + tree + "/a.txt && printf x > " +
                           tree + "/web/img/small/s.png && : > " + tree + "/web/index.html")
                              .c_str()),
              0);
    std::vector<char> image;
    std::string error;
    ASSERT_TRUE(package_build_from_tree(tree, &image, &error)) << error;
    const UpdatePackageHeader& h = header_of(image);
    ASSERT_EQ(package_check(h, image.size()), PackageCheck::ok);
    EXPECT_EQ(h.dir_count, 4);
    EXPECT_EQ(std::string(h.dirs[3]), "web\\img\\small");
    const PackagePlan plan = package_plan(h);
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[0].dir_path + "/" + plan.files[0].name, "/a.txt");
    EXPECT_EQ(plan.files[1].dir_path + "/" + plan.files[1].name, "web/img/small/s.png");
    EXPECT_EQ(plan.files[2].dir_path + "/" + plan.files[2].name, "web/index.html");
    EXPECT_EQ(std::string(image.data() + plan.files[1].offset, plan.files[1].length), "x");

    ASSERT_EQ(symlink("/etc/passwd", (tree + "/web/link").c_str()), 0);
    EXPECT_FALSE(package_build_from_tree(tree, &image, &error));
    EXPECT_NE(error.find("web/link"), std::string::npos) << error;
    std::system(("rm -rf " + tree).c_str());
}
