// libFuzzer target: arbitrary XAddrs texts into the host and port parser.
#include <cstdint>
#include <cstring>
#include <string>

#include "onvif/xaddrs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    char host[ONVIF_HOST_SIZE + 8];
    std::memset(host, 0x55, sizeof host);
    int port = -1;
    if (onvif_parse_xaddrs(text.c_str(), host, &port) == 0) {
        std::size_t n = strnlen(host, sizeof host);
        if (n == 0 || n >= ONVIF_HOST_SIZE || port < 0)
            __builtin_trap();
        for (std::size_t i = ONVIF_HOST_SIZE; i < sizeof host; ++i)
            if (static_cast<unsigned char>(host[i]) != 0x55)
                __builtin_trap();  // wrote past the host field
    }
    return 0;
}
