// Installation of an update package from /tmp under /mnt/mtd/update.
//
// The whole header is checked against the package's size, and every
// directory and file name level by level, before anything under the update
// tree changes; every change is a file-system call on those checked names. Each file is written
// to a temporary file in its target directory and renamed over the target,
// so a power cut leaves the old file or the new one.
#include "mgmt/remote.h"

#include "app/process.h"
#include "config/file_replace.h"
#include "lan/fd.h"
#include "mgmt/update_package.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdateRoot = "/mnt/mtd/update/";
constexpr size_t kPiece = 1024;

bool read_at(int fd, char* out, size_t len, off_t at)
{
    while (len > 0) {
        const ssize_t n = ::pread(fd, out, len, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        len -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Refuses a header that does not fit its package; prints why.
bool header_sound(const UpdatePackageHeader& h, uint64_t size)
{
    int bad = -1;
    const PackageCheck result = package_check(h, size, &bad);
    switch (result) {
    case PackageCheck::ok:
        return true;
    case PackageCheck::bad_file_flag:
        std::printf("::file_flag is not normal[%c%c%c%c]\n", h.file_flag[0], h.file_flag[1], h.file_flag[2],
                    h.file_flag[3]);
        return false;
    case PackageCheck::bad_sub_flag:
        std::printf("::sub_flag is not normal[%c%c%c%c]\n", h.sub_flag[0], h.sub_flag[1], h.sub_flag[2],
                    h.sub_flag[3]);
        return false;
    case PackageCheck::bad_dir_count:
        std::printf("::dir_num %d is outside 0 to %d, package refused\n", h.dir_count, PACKAGE_MAX_DIRS);
        return false;
    case PackageCheck::bad_file_count:
        std::printf("::file_num %d is outside 0 to %d, package refused\n", h.file_count, PACKAGE_MAX_FILES);
        return false;
    case PackageCheck::file_past_end:
        std::printf("::file %d reaches past the end of the package (%llu bytes), package refused\n", bad,
                    static_cast<unsigned long long>(size));
        return false;
    case PackageCheck::short_header:
        break;
    }
    std::printf("::package is shorter than its %zu-byte header, refused\n", PACKAGE_HEADER_LEN);
    return false;
}

void remove_tree(const char* number, const std::string& device_dir)
{
    std::printf("::%srm files cmd:%s\n", number, device_dir.c_str());
    std::error_code ec;
    fs::remove_all(nk_path(device_dir), ec);
    if (ec)
        std::printf("::remove %s failed: %s\n", device_dir.c_str(), ec.message().c_str());
}

void make_dirs(const PackagePlan& plan)
{
    for (const PackagePlan::Dir& d : plan.dirs) {
        std::printf("***********************mkdir %d\n", d.index);
        std::printf("::make dir :%s------------------------------------------\n", d.text.c_str());
        for (const std::string& prefix : d.prefixes) {
            const std::string device_dir = kUpdateRoot + prefix + "/";
            if (::mkdir(nk_path(device_dir).c_str(), 0755) != 0 && errno != EEXIST)
                std::printf("::mkdir %s failed\n", device_dir.c_str());
            rsleep(1000);
            std::printf("cmd:[%s]\n", device_dir.c_str());
            std::printf("::finish %s  i=%d\n", prefix.substr(prefix.rfind('/') + 1).c_str(), d.index);
        }
        std::printf("::token ==NULL  i=%d\n", d.index);
        std::printf("::make dir1 :%s------------------------------------------\n", d.text.c_str());
        std::printf("***********************\n");
    }
    for (const PackagePlan::Dir& d : plan.dirs)
        std::printf("::make dir2 :%s------------------------------------------\n", d.text.c_str());
}

// Copies one file's contents out of the package to its place. False when it
// could not be read or written.
bool install_file(int package_fd, const PackagePlan::File& f)
{
    std::printf("file in dir[%s]------------------------------------------\n", f.dir_text.c_str());
    std::string contents(f.length, '\0');
    std::printf("write file %s...\n", f.name.c_str());
    for (size_t done = 0; done < f.length; done += kPiece) {
        const size_t piece = f.length - done < kPiece ? f.length - done : kPiece;
        if (!read_at(package_fd, &contents[done], piece, static_cast<off_t>(f.offset + done))) {
            std::printf("::read of %s from the package failed\n", f.name.c_str());
            return false;
        }
    }
    const std::string dir = f.dir_path.empty() ? std::string(kUpdateRoot) : kUpdateRoot + f.dir_path + "/";
    std::printf("tmp1:%s dirname[%s]\n", kUpdateRoot, f.dir_text.c_str());
    std::printf("tmp2:%s\n", dir.c_str());
    std::printf("tmp3:%s\n", f.name.c_str());
    const std::string target = dir + f.name;
    std::printf("tmp4:%s\n", target.c_str());
    if (replace_file(nk_path(target), contents, false) != ReplaceResult::ok) {
        std::printf("temp open failed...\n");
        return false;
    }
    std::printf("cmd:%s\n", target.c_str());
    return true;
}

// Mode 755 for everything under the update tree (links are left alone).
void open_modes()
{
    const std::string root = nk_path(kUpdateRoot);
    std::error_code ec;
    ::chmod(root.c_str(), 0755);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0755);
    }
}

} // namespace

int deal_update(const char* name, int /*kind: the same processing for both*/)
{
    const std::string device_path = std::string("/tmp/") + (name != nullptr ? name : "");
    if (name == nullptr || !package_name_ok(name)) {
        std::printf("::%s is not a plain package name, refused\n", device_path.c_str());
        return -1;
    }
    UniqueFd fd(::open(nk_path(device_path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("::%s open failed...\n", device_path.c_str());
        return -1;
    }
    auto header = std::make_unique<UpdatePackageHeader>();
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < PACKAGE_HEADER_LEN || !read_at(fd.fd, reinterpret_cast<char*>(header.get()), sizeof *header, 0)) {
        std::printf("::package is shorter than its %zu-byte header, refused\n", PACKAGE_HEADER_LEN);
        return -1;
    }
    if (!header_sound(*header, size))
        return -1;

    const PackagePlan plan = package_plan(*header);
    // A package with one unsafe entry is not installed at all: half an
    // update is worse than none.
    for (const PackagePlan::Skipped& s : plan.skipped)
        std::printf("::%s %d refused: %s\n", s.is_file ? "file" : "dir", s.index, s.why.c_str());
    if (!plan.skipped.empty()) {
        std::printf("::package refused, nothing installed\n");
        return -1;
    }

    if (::mkdir(nk_path("/mnt/mtd/update").c_str(), 0755) != 0 && errno != EEXIST) {
        std::printf("::mkdir /mnt/mtd/update failed\n");
        return -1;
    }
    if (header->dir_count > PACKAGE_DIRS_REPLACE_WEB) {
        remove_tree("1", "/mnt/mtd/update/html/");
        remove_tree("2", "/mnt/mtd/update/logo/");
    }
    std::printf("::dir_num:%d\n", header->dir_count);
    make_dirs(plan);

    size_t not_written = 0;
    for (const PackagePlan::File& f : plan.files)
        not_written += install_file(fd.fd, f) ? 0 : 1;
    fd.reset();
    rsleep(100000);
    open_modes();
    if (not_written != 0) {
        std::printf("::update incomplete: %zu files not written\n", not_written);
        return -1;
    }
    return 0;
}
