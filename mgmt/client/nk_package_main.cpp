// nk-package: makes, lists and checks update packages for the keyboard.
//
//   nk-package build TREE OUT [--root-name NAME]
//   nk-package list PACKAGE
//   nk-package check PACKAGE
//
// build packs every directory and regular file below TREE (names sorted)
// into OUT; the keyboard installs them under /mnt/mtd/update/. list shows
// the tables and where each file lands; check says whether the keyboard
// would install the package whole. Exit status: 0 done (check: sound), 1
// not sound or refused, 2 usage or file errors.
#include "mgmt/client/package_report.h"
#include "mgmt/package_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: nk-package build TREE OUT [--root-name NAME]\n"
                         "       nk-package list PACKAGE\n"
                         "       nk-package check PACKAGE\n");
    return 2;
}

bool read_all(const std::string& path, std::vector<char>* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes beside the target and renames, so a failed write leaves no half
// package under the name a person would upload.
bool write_all(const fs::path& path, const std::vector<char>& data, std::string* error)
{
    const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".part");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            *error = "cannot write " + tmp.string();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        *error = "cannot rename to " + path.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool inside(const fs::path& file, const fs::path& dir)
{
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(file, ec), d = fs::weakly_canonical(dir, ec);
    const std::string rel = f.lexically_relative(d).generic_string();
    return !rel.empty() && rel.rfind("..", 0) != 0;
}

// The names the keyboard takes for each kind of upload.
void suffix_note(const std::string& name)
{
    const bool system = name.find(".aps") != std::string::npos || name.find(".csf") != std::string::npos;
    const bool webui = name.find(".apc") != std::string::npos;
    if (!system && !webui)
        std::printf("note: the keyboard takes an upload of kind 0 (system) only under a name holding .aps or "
                    ".csf, kind 1 (web pages) under one holding .apc\n");
}

int build(int argc, char** argv)
{
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--root-name") == 0))
        return usage();
    const std::string tree = argv[2];
    const fs::path out = argv[3];
    const std::string root_name = argc == 6 ? argv[5] : "update";
    if (inside(out, tree)) {
        std::fprintf(stderr, "nk-package: %s lies inside the tree it would pack\n", out.c_str());
        return 2;
    }
    std::vector<char> image;
    std::string error;
    if (!package_build_from_tree(tree, &image, &error, root_name)) {
        std::fprintf(stderr, "nk-package: %s\n", error.c_str());
        return 1;
    }
    if (!write_all(out, image, &error)) {
        std::fprintf(stderr, "nk-package: %s\n", error.c_str());
        return 2;
    }
    std::printf("wrote %s\n%s", out.c_str(), package_report(image, false).text.c_str());
    suffix_note(out.filename().string());
    return 0;
}

int report(const char* path, bool list)
{
    std::vector<char> image;
    if (!read_all(path, &image)) {
        std::fprintf(stderr, "nk-package: cannot read %s\n", path);
        return 2;
    }
    const PackageReport r = package_report(image, list);
    std::fputs(r.text.c_str(), stdout);
    return r.sound ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "build") == 0)
        return build(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "list") == 0)
        return report(argv[2], true);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return report(argv[2], false);
    return usage();
}
