// The build stamp: the build's date and time as 14 digits, kept in
// /mnt/mtd/Check_info so that other programs can tell which build runs.
#include "app/process.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

#ifndef NK_BUILD_DATE
#define NK_BUILD_DATE __DATE__
#endif
#ifndef NK_BUILD_TIME
#define NK_BUILD_TIME __TIME__
#endif

char CompileVersion[16];

void format_build_stamp(const char* date_text, const char* time_text, char* digits15)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month_name[16] = {0};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(date_text, "%15s %d %d", month_name, &day, &year);
    std::sscanf(time_text, "%d:%d:%d", &hour, &minute, &second);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(month_name, months[i], 3) == 0) {
            month = i + 1;
            break;
        }
    }
    std::printf("%04d/%02d/%02d %02d:%02d:%02d\n", year, month, day, hour, minute, second);
    char out[64];
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
    std::memcpy(digits15, out, 14);
    digits15[14] = '\0';
}

int GetCompileDateTime(char* buffer)
{
    format_build_stamp(NK_BUILD_DATE, NK_BUILD_TIME, buffer);
    return 0;
}

namespace {

void build_compile_version()
{
    char digits[15];
    GetCompileDateTime(digits);
    std::memcpy(CompileVersion, digits, 14);
    CompileVersion[14] = 'A';
    CompileVersion[15] = 0;
}

void write_stamp(const std::string& path)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(CompileVersion, 1, sizeof CompileVersion, f);
        std::fclose(f);
    }
}

} // namespace

void CheckVersion()
{
    std::memset(CompileVersion, 0, sizeof CompileVersion);
    const std::string path = nk_path("/mnt/mtd/Check_info");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        build_compile_version();
        write_stamp(path);
        return;
    }
    char stored[16] = {0};
    const size_t got = std::fread(stored, 1, sizeof stored, f);
    std::fclose(f);
    build_compile_version();
    if (got == sizeof stored && stored[14] == 'A' && std::memcmp(stored, CompileVersion, 14) == 0) {
        std::printf("Version : %s\n", CompileVersion);
        return;
    }
    write_stamp(path);
    std::printf("Version : %s\n", CompileVersion);
}
