// Resolution of absolute device paths against the root directory.
#include "platform/platform.h"

#include <cstring>

std::string nk_path(const char* device_path)
{
    if (device_path == nullptr)
        return std::string();
    // Kernel views are never part of the device image.
    if (std::strncmp(device_path, "/proc/", 6) == 0 || std::strncmp(device_path, "/sys/", 5) == 0)
        return device_path;
    const std::string& root = nk_root();
    if (device_path[0] != '/' || root == "/")
        return device_path;
    return root + device_path;
}
