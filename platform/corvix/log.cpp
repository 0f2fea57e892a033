// Diagnostic lines of the management channels, on standard output.
#include "platform/corvix.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" void cx_log(const char* fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    const size_t n = std::strlen(line);
    std::printf("%s%s", line, (n > 0 && line[n - 1] == '\n') ? "" : "\n");
    std::fflush(stdout);
}
