#include "platform/corvix/root_path.h"

#include <cstdlib>

std::string cx_root_path(const char* device_path)
{
    const char* env = std::getenv("NK_ROOT");
    std::string root = (env != nullptr && env[0] != '\0') ? env : "/";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root == "/")
        return device_path;
    return root + device_path;
}
