#include "mgmt/update_package.h"

#include <cstring>

const char* package_check_text(PackageCheck result)
{
    switch (result) {
    case PackageCheck::ok:
        return "package is sound";
    case PackageCheck::short_header:
        return "package is shorter than its header";
    case PackageCheck::bad_file_flag:
        return "file flag is not \"updf\"";
    case PackageCheck::bad_sub_flag:
        return "sub flag is not \"upda\"";
    case PackageCheck::bad_dir_count:
        return "directory count outside 0 to 20";
    case PackageCheck::bad_file_count:
        return "file count outside 0 to 512";
    case PackageCheck::file_past_end:
        return "file contents reach past the end of the package";
    }
    return "unknown";
}

PackageCheck package_check(const UpdatePackageHeader& h, uint64_t package_size, int* bad_entry)
{
    if (package_size < PACKAGE_HEADER_LEN)
        return PackageCheck::short_header;
    if (std::memcmp(h.file_flag, PACKAGE_FILE_FLAG, 4) != 0)
        return PackageCheck::bad_file_flag;
    if (std::memcmp(h.sub_flag, PACKAGE_SUB_FLAG, 4) != 0)
        return PackageCheck::bad_sub_flag;
    if (h.dir_count < 0 || h.dir_count > PACKAGE_MAX_DIRS)
        return PackageCheck::bad_dir_count;
    if (h.file_count < 0 || h.file_count > PACKAGE_MAX_FILES)
        return PackageCheck::bad_file_count;
    for (int i = 0; i < h.file_count; ++i) {
        const PackageFileEntry& f = h.files[i];
        if (uint64_t{f.offset} + f.length > package_size) {
            if (bad_entry != nullptr)
                *bad_entry = i;
            return PackageCheck::file_past_end;
        }
    }
    return PackageCheck::ok;
}

std::string_view package_text(const char (&field)[PACKAGE_NAME_LEN])
{
    const void* nul = std::memchr(field, '\0', PACKAGE_NAME_LEN);
    const size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field) : PACKAGE_NAME_LEN;
    return {field, len};
}

bool package_name_ok(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool package_dir_path(std::string_view text, std::string* path)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view level = text.substr(start, end - start);
        if (!level.empty()) {
            if (!package_name_ok(level))
                return false;
            if (!out.empty())
                out += '/';
            out.append(level.data(), level.size());
        }
        start = end + 1;
    }
    if (out.empty())
        return false;
    *path = std::move(out);
    return true;
}

namespace {

std::vector<std::string> prefixes_of(const std::string& path)
{
    std::vector<std::string> out;
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        out.push_back(path.substr(0, at));
    out.push_back(path);
    return out;
}

} // namespace

PackagePlan package_plan(const UpdatePackageHeader& h)
{
    PackagePlan plan;
    const int dir_count = h.dir_count < 0 ? 0 : (h.dir_count > PACKAGE_MAX_DIRS ? PACKAGE_MAX_DIRS : h.dir_count);
    const int file_count =
        h.file_count < 0 ? 0 : (h.file_count > PACKAGE_MAX_FILES ? PACKAGE_MAX_FILES : h.file_count);

    // Relative path of each usable directory entry; entry 0 is the root.
    std::vector<std::string> dir_path(PACKAGE_MAX_DIRS);
    std::vector<bool> dir_ok(PACKAGE_MAX_DIRS, false);
    if (dir_count > 0)
        dir_ok[0] = true;
    for (int i = 1; i < dir_count; ++i) {
        const std::string_view text = package_text(h.dirs[i]);
        if (!package_dir_path(text, &dir_path[i])) {
            plan.skipped.push_back({false, i, "directory name \"" + std::string(text) + "\" leaves the update tree"});
            continue;
        }
        dir_ok[i] = true;
        plan.dirs.push_back({i, std::string(text), prefixes_of(dir_path[i])});
    }

    for (int i = 0; i < file_count; ++i) {
        const PackageFileEntry& f = h.files[i];
        const std::string_view name = package_text(f.name);
        if (f.dir_index < 0 || f.dir_index >= dir_count) {
            plan.skipped.push_back({true, i, "directory index " + std::to_string(f.dir_index) + " outside the table"});
            continue;
        }
        if (!dir_ok[f.dir_index]) {
            plan.skipped.push_back({true, i, "its directory was left out"});
            continue;
        }
        if (!package_name_ok(name)) {
            plan.skipped.push_back({true, i, "file name \"" + std::string(name) + "\" leaves its directory"});
            continue;
        }
        const std::string dir_text = f.dir_index == 0 ? std::string() : std::string(package_text(h.dirs[f.dir_index]));
        plan.files.push_back({i, dir_text, dir_path[f.dir_index], std::string(name), f.offset, f.length});
    }
    return plan;
}
