// Per-connection data of the camera's HTTP server, reached through
// soap->user: the raw bytes of the request being served.
#pragma once

#include <string>

struct CameraConnection {
    std::string raw;
};
