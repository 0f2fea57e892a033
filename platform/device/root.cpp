// Device backend: device paths are the real paths.
#include "platform/platform.h"

const std::string& nk_root()
{
    static const std::string root = "/";
    return root;
}
