#include "mgmt/package_writer.h"

#include "mgmt/update_package.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace {

bool fits_field(const std::string& text) { return text.size() < PACKAGE_NAME_LEN && text.find('\0') == std::string::npos; }

bool fail(std::string* error, const std::string& why)
{
    if (error != nullptr)
        *error = why;
    return false;
}

} // namespace

bool package_build(const std::vector<std::string>& dirs, const std::vector<PackageSourceFile>& files,
                   std::vector<char>* image, std::string* error)
{
    if (dirs.empty() || dirs.size() > PACKAGE_MAX_DIRS)
        return fail(error, "a package holds 1 to 20 directory entries, not " + std::to_string(dirs.size()));
    if (files.size() > PACKAGE_MAX_FILES)
        return fail(error, "a package holds at most 512 files, not " + std::to_string(files.size()));
    auto header = std::make_unique<UpdatePackageHeader>();
    std::memset(header.get(), 0, sizeof *header);
    std::memcpy(header->file_flag, PACKAGE_FILE_FLAG, 4);
    std::memcpy(header->sub_flag, PACKAGE_SUB_FLAG, 4);
    header->dir_count = static_cast<int32_t>(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
        std::string path;
        if (!fits_field(dirs[i]) || (i > 0 && !package_dir_path(dirs[i], &path)))
            return fail(error, "directory name \"" + dirs[i] + "\" is not a plain name of at most 31 bytes");
        std::memcpy(header->dirs[i], dirs[i].data(), dirs[i].size());
    }
    uint64_t offset = PACKAGE_HEADER_LEN;
    header->file_count = static_cast<int32_t>(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const PackageSourceFile& f = files[i];
        if (!fits_field(f.name) || !package_name_ok(f.name))
            return fail(error, "file name \"" + f.name + "\" is not a plain name of at most 31 bytes");
        if (f.dir_index < 0 || static_cast<size_t>(f.dir_index) >= dirs.size())
            return fail(error, "file \"" + f.name + "\" names directory " + std::to_string(f.dir_index));
        if (offset + f.contents.size() > UINT32_MAX)
            return fail(error, "the package would be larger than 4 GiB");
        PackageFileEntry& e = header->files[i];
        e.dir_index = f.dir_index;
        std::memcpy(e.name, f.name.data(), f.name.size());
        e.offset = static_cast<uint32_t>(offset);
        e.length = static_cast<uint32_t>(f.contents.size());
        offset += f.contents.size();
    }
    image->assign(offset, 0);
    std::memcpy(image->data(), header.get(), sizeof *header);
    for (size_t i = 0; i < files.size(); ++i)
        std::memcpy(image->data() + header->files[i].offset, files[i].contents.data(), files[i].contents.size());
    return true;
}

bool package_build_from_tree(const std::string& tree, std::vector<char>* image, std::string* error,
                             const std::string& root_name)
{
    std::error_code ec;
    if (!fs::is_directory(tree, ec))
        return fail(error, tree + " is not a directory");
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        return fail(error, "cannot read " + tree + ": " + ec.message());
    std::sort(entries.begin(), entries.end());

    std::vector<std::string> dirs{root_name};
    std::vector<std::string> dir_rel{""};
    std::vector<PackageSourceFile> files;
    for (const fs::path& p : entries) {
        const fs::file_status st = fs::symlink_status(p, ec);
        const std::string rel = p.lexically_relative(tree).generic_string();
        if (fs::is_directory(st)) {
            std::string text = rel;
            std::replace(text.begin(), text.end(), '/', '\\');
            dirs.push_back(text);
            dir_rel.push_back(rel);
            continue;
        }
        if (!fs::is_regular_file(st))
            return fail(error, rel + " is not a regular file or directory");
        const std::string parent = fs::path(rel).parent_path().generic_string();
        const auto at = std::find(dir_rel.begin(), dir_rel.end(), parent);
        std::ifstream in(p, std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            return fail(error, "cannot read " + rel);
        files.push_back({static_cast<int>(at - dir_rel.begin()), p.filename().string(), std::move(contents)});
    }
    return package_build(dirs, files, image, error);
}
