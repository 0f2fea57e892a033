#include "mgmt/client/package_report.h"

#include "mgmt/update_package.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string line_of(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string line_of(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return std::string(buf) + "\n";
}

std::string tables(const UpdatePackageHeader& h, const PackagePlan& plan)
{
    std::string out = line_of("directories (%d, entry 0 is the update root /mnt/mtd/update/):", h.dir_count);
    if (h.dir_count > 0)
        out += line_of("  %2d  %s", 0, std::string(package_text(h.dirs[0])).c_str());
    for (const PackagePlan::Dir& d : plan.dirs)
        out += line_of("  %2d  %-32s -> %s/", d.index, d.text.c_str(), d.prefixes.back().c_str());
    out += line_of("files (%d):", h.file_count);
    out += line_of("  %3s  %-40s %10s %10s", "#", "installed as", "offset", "length");
    for (const PackagePlan::File& f : plan.files) {
        const std::string target = f.dir_path.empty() ? f.name : f.dir_path + "/" + f.name;
        out += line_of("  %3d  %-40s %10u %10u", f.index, target.c_str(), f.offset, f.length);
    }
    return out;
}

} // namespace

PackageReport package_report(const std::vector<char>& image, bool list)
{
    PackageReport r;
    auto h = std::make_unique<UpdatePackageHeader>();
    std::memset(h.get(), 0, sizeof *h);
    std::memcpy(h.get(), image.data(), std::min(image.size(), sizeof *h));
    int bad = -1;
    const PackageCheck check = package_check(*h, image.size(), &bad);
    if (check != PackageCheck::ok) {
        r.text = line_of("not installable: %s", package_check_text(check));
        if (check == PackageCheck::file_past_end)
            r.text += line_of("  file entry %d: offset %u, length %u, package %zu bytes", bad, h->files[bad].offset,
                              h->files[bad].length, image.size());
        return r;
    }
    const PackagePlan plan = package_plan(*h);
    r.text = line_of("update package: %zu bytes, %d directory entries, %d files", image.size(), h->dir_count,
                     h->file_count);
    if (h->dir_count > PACKAGE_DIRS_REPLACE_WEB)
        r.text += line_of("installing first removes /mnt/mtd/update/html and /mnt/mtd/update/logo "
                          "(more than %d directory entries)",
                          PACKAGE_DIRS_REPLACE_WEB);
    if (list)
        r.text += tables(*h, plan);
    for (const PackagePlan::Skipped& s : plan.skipped)
        r.text += line_of("left out: %s entry %d: %s", s.is_file ? "file" : "directory", s.index, s.why.c_str());
    r.sound = plan.skipped.empty();
    r.text += r.sound ? "sound: the keyboard installs every entry\n"
                      : line_of("not sound: installation would leave out %zu entries", plan.skipped.size());
    return r;
}
