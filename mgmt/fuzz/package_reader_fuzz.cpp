// libFuzzer target: arbitrary bytes as an update package in /tmp of a
// scratch root, installed as the keyboard installs one. Whatever the
// package says, nothing may appear outside /mnt/mtd/update: the target
// traps when it does.
#include "mgmt/fuzz/fuzz_support.h"
#include "mgmt/remote.h"
#include "mgmt/update_package.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every path of the root but the update tree and the package itself.
std::set<std::string> outside_paths()
{
    std::set<std::string> out;
    std::error_code ec;
    const std::string root = fuzz_root();
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().string().substr(root.size());
        if (rel == "/tmp/p.aps")
            continue;
        if (rel.rfind("/mnt/mtd/update", 0) == 0) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                it.disable_recursion_pending();
            continue;
        }
        out.insert(rel);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::set<std::string> before = outside_paths();
    {
        std::ofstream out(fuzz_root() + "/tmp/p.aps", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    deal_update("p.aps", 0);
    if (outside_paths() != before)
        std::abort(); // the package wrote outside its tree
    fuzz_clear_update_tree();
    return 0;
}
