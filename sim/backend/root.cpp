// Bench backend: the device image of this keyboard lives under NK_ROOT.
#include "platform/platform.h"

#include <cstdlib>

const std::string& nk_root()
{
    static const std::string root = [] {
        const char* env = std::getenv("NK_ROOT");
        std::string r = (env != nullptr && env[0] != '\0') ? env : "/";
        while (r.size() > 1 && r.back() == '/')
            r.pop_back();
        return r;
    }();
    return root;
}
