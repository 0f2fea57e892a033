// Device backend: device paths are the real paths.
#include "platform/platform.h"

const std::string& nk_root()
{
    static const std::string root = "/";
    return root;
}

// The device has one network, its own.
bool net_changes_allowed() { return true; }
