// Bench backend: the device image of this keyboard lives under NK_ROOT.
#include "platform/platform.h"
#include "sim/backend/test_root.h"

#include <cstdlib>

namespace {

std::string normalised(const char* dir)
{
    std::string r = (dir != nullptr && dir[0] != '\0') ? dir : "/";
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

// Never destroyed: the worker threads are not joined and may still resolve
// paths while the process runs its exit handlers.
std::string& root_storage()
{
    static std::string* root = new std::string(normalised(std::getenv("NK_ROOT")));
    return *root;
}

} // namespace

const std::string& nk_root() { return root_storage(); }

// The framework library finds the root through the environment, so a test's
// root is exported too.
void nk_set_root(const char* dir)
{
    root_storage() = normalised(dir);
    setenv("NK_ROOT", root_storage().c_str(), 1);
}
