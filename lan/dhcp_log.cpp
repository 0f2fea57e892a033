#include "lan/dhcp_log.h"

#include <cstdarg>
#include <cstdio>

void dhcp_log(int level, const char* fmt, ...)
{
    static const char* const names[] = {"EMERGENCY!", "ALERT!", "critical!", "warning", "error", "info", "debug"};
    const char* name = (level >= 0 && level <= 6) ? names[level] : "debug";
    char message[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    // One write per line, so lines of different threads do not interleave.
    std::printf("%s, %s\n", name, message);
}
