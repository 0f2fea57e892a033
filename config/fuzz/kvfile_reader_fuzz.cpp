// libFuzzer target: arbitrary bytes as a settings file, read and rewritten
// as the keyboard does.
//
// Input: byte 0 picks the file (bits 0-1) and the key (bits 2-7: one of the
// keys the keyboard reads, or a key taken from the input), byte 1 the
// destination's size (1 to 64), the rest is the file. Traps when a read
// writes past its destination or leaves it unterminated, or when a rewrite
// adds or drops a line or writes a line longer than the limit.
#include "config/kvfile.h"

#include "platform/platform.h"
#include "sim/backend/test_root.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const char* const kFiles[] = {"/mnt/mtd/net_conf", "/mnt/mtd/equinfo_conf", "/mnt/mtd/netkeyboard_conf",
                              "/mnt/mtd/other_conf"};

const char* const kKeys[] = {
    "conn_mod", "ipcamIP", "ipcamIPMask", "ipcamGatewayIP", "dns0", "dns1", "dwPPPOE", "sPPPoEUser",
    "sPPPoEPassword", "sPPPoEIP", "web_port", "video_port", "mobi_port", "rtsp_port", "ddns_enable",
    "ddnsaddress", "ddnsUser", "ddnsPassword", "ddns_service", "sSerialNumber", "serverName", "camDesc",
    "softwareVersion", "hardwareVersion", "serverIP", "Language", "NetMode", "SpeedGrade", "CurrentDeviceIP",
    "CurrentDevicePort", "CurrentDeviceName", "CurrentDevicePswd", "Buzzer", "byMACAddr"};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

std::string g_root;

void write_file(const std::string& host_path, const std::string& contents)
{
    std::ofstream(host_path, std::ios::binary | std::ios::trunc) << contents;
}

std::string read_file(const std::string& host_path)
{
    std::ifstream in(host_path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lines as the writer sees them: every newline ends one, and a last line
// without a newline counts too.
size_t lines_of(const std::string& text)
{
    size_t n = 0;
    for (const char c : text)
        n += c == '\n';
    return n + (!text.empty() && text.back() != '\n');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A memory file system where there is one: every rewrite is fsynced.
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/nk-kvfile-fuzz-XXXXXX"
                                                                  : "/tmp/nk-kvfile-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    g_root = tmpl;
    std::filesystem::create_directories(g_root + "/mnt/mtd");
    std::filesystem::create_directories(g_root + "/etc");
    nk_set_root(g_root.c_str());
    std::atexit([] { std::filesystem::remove_all(g_root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const char* path = kFiles[data[0] & 3];
    const size_t key_pick = data[0] >> 2;
    const size_t capacity = 1 + data[1] % 64;
    std::string contents(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::string key;
    if (key_pick < kKeyCount) {
        key = kKeys[key_pick];
    } else {
        // A key of the input's own: up to its first blank, at most 16 bytes.
        key = contents.substr(0, std::min<size_t>(16, contents.find_first_of(" \n\t")));
        if (key.empty() || key.find('\0') != std::string::npos)
            return 0;
    }

    const std::string host = nk_path(path);
    write_file(host, contents);

    // The read: within the destination, always terminated.
    char destination[64 + 16];
    std::memset(destination, 'u', sizeof destination);
    destination[capacity - 1] = '\0';
    getvar_from_file(path, key.c_str(), destination, capacity);
    if (strnlen(destination, capacity) >= capacity)
        __builtin_trap();
    for (size_t i = capacity; i < sizeof destination; ++i)
        if (destination[i] != 'u')
            __builtin_trap();

    // The rewrite of the same file: the same number of lines, none too long.
    write_file(host, contents);
    if (setvars_to_file(path, {{key, "new value\nwith a break"}, {"web_port", "8080"}}) == 1) {
        const std::string out = read_file(host);
        if (lines_of(out) != lines_of(contents) || (!out.empty() && out.back() != '\n'))
            __builtin_trap();
        size_t line = 0;
        for (const char c : out) {
            ++line;
            if (c == '\n') {
                if (line > 255)
                    __builtin_trap();
                line = 0;
            }
        }
    }
    return 0;
}
