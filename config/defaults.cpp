// Defaults tables, the defaults writer, the MAC rule and the factory reset.
#include "config/defaults.h"

#include "config/file_replace.h"
#include "config/kvfile.h"
#include "platform/platform.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

enum class Source {
    text,     // the default text itself
    factory,  // the factory settings file, under the same key
};

struct DefaultPair {
    const char* key;
    const char* text;
    Source source;
};

// Each table is written in exactly this order; the key search depends on it
// (ipcamIP must come before ipcamIPMask).
constexpr DefaultPair equinfo_default[] = {
    {"sSerialNumber", "NK123456", Source::text},
    {"serverName", "IPCONTROLLER", Source::text},
    {"camDesc", "IP-CONTROLLER", Source::text},
    {"softwareVersion", "1.0.0.7", Source::text},
    {"hardwareVersion", "1.0", Source::text},
    {"serverIP", "192.168.1.222", Source::text},
    {nullptr, nullptr, Source::text},
};

constexpr DefaultPair net_defaults[] = {
    {"conn_mod", "1", Source::text},
    {"ipcamIP", "192.168.1.212", Source::text},
    {"ipcamIPMask", "255.255.255.0", Source::text},
    {"ipcamGatewayIP", "192.168.1.1", Source::text},
    {"dns0", "192.168.1.1", Source::text},
    {"dns1", "192.168.1.1", Source::text},
    {"dwPPPOE", "0", Source::text},
    {"sPPPoEUser", "abc", Source::text},
    {"sPPPoEPassword", nullptr, Source::factory},
    {"sPPPoEIP", "220.68.21.1", Source::text},
    {"web_port", "80", Source::text},
    {"video_port", "8009", Source::text},
    {"mobi_port", "8010", Source::text},
    {"rtsp_port", "554", Source::text},
    {"ddns_enable", "0", Source::text},
    {"ddnsaddress", nullptr, Source::factory},
    {"ddnsUser", nullptr, Source::factory},
    {"ddnsPassword", nullptr, Source::factory},
    {"ddns_service", "1", Source::text},
    {"UPnP", "0", Source::text},
    {nullptr, nullptr, Source::text},
};

constexpr DefaultPair mddns_defaults[] = {
    {"byMACAddr", "", Source::text},  // replaced by a fresh address
    {"mddnsaddress", nullptr, Source::factory},
    {"mddnsUser", "abc", Source::text},
    {"mddnsPassword", nullptr, Source::factory},
    {nullptr, nullptr, Source::text},
};

constexpr DefaultPair keyboard_defaults[] = {
    {"Language", "1", Source::text},
    {"NetMode", "1", Source::text},
    {"SpeedGrade", "0.1", Source::text},
    {"CurrentDeviceIP", "0.0.0.0", Source::text},
    {"CurrentDevicePort", "8010", Source::text},
    {"CurrentDeviceName", "admin", Source::text},
    {"CurrentDevicePswd", nullptr, Source::factory},
    {"Buzzer", "1", Source::text},
    {nullptr, nullptr, Source::text},
};

const DefaultPair* table_for(const char* path)
{
    if (std::strcmp(path, "/mnt/mtd/equinfo_conf") == 0)
        return equinfo_default;
    if (std::strcmp(path, "/mnt/mtd/net_conf") == 0)
        return net_defaults;
    if (std::strcmp(path, "/mnt/mtd/mddns") == 0)
        return mddns_defaults;
    if (std::strcmp(path, "/mnt/mtd/netkeyboard_conf") == 0)
        return keyboard_defaults;
    return nullptr;
}

long clock_microseconds()
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return tv.tv_usec;
}

// A fresh MAC line: "00:84:" and four bytes, each the low byte of a draw
// from a generator seeded with the clock's microseconds and the interrupt
// counter just before it.
std::string fresh_mac_line()
{
    char line[64];
    unsigned bytes[4];
    for (unsigned& b : bytes) {
        std::minstd_rand generator(static_cast<unsigned>(clock_microseconds() + get_stat_date()));
        b = static_cast<unsigned>(generator()) & 0xffu;
        std::printf(":%02x", b);
    }
    std::printf("\n");
    std::snprintf(line, sizeof line, "byMACAddr 00:84:%02x:%02x:%02x:%02x\n", bytes[0], bytes[1], bytes[2],
                  bytes[3]);
    return line;
}

} // namespace

bool factory_setting(const char* key, char* destination, size_t size)
{
    if (size > 0)
        destination[0] = '\0';
    File f(std::fopen(nk_path(kFactoryDefaultsPath).c_str(), "rb"));
    if (!f) {
        std::printf("factory settings %s missing: %s is empty\n", kFactoryDefaultsPath, key);
        return false;
    }
    const size_t key_length = std::strlen(key);
    char line[256];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        size_t n = std::strcspn(line, "\n");
        const bool whole = line[n] == '\n' || std::feof(f.get());
        line[n] = '\0';
        if (std::strncmp(line, key, key_length) == 0 && (line[key_length] == ' ' || line[key_length] == '\0')) {
            const char* value = line[key_length] == ' ' ? line + key_length + 1 : line + key_length;
            std::snprintf(destination, size, "%s", value);
            return true;
        }
        // Skip the rest of an over-long line.
        if (!whole) {
            int c;
            while ((c = std::fgetc(f.get())) != EOF && c != '\n') {
            }
        }
    }
    std::printf("factory setting %s missing from %s: it is empty\n", key, kFactoryDefaultsPath);
    return false;
}

int defaults_setting(const char* path)
{
    std::string contents;
    return defaults_setting(path, contents);
}

int defaults_setting(const char* path, std::string& contents)
{
    contents.clear();
    const DefaultPair* table = table_for(path);
    if (table == nullptr)
        return 0;

    for (const DefaultPair* p = table; p->key != nullptr; ++p) {
        if (std::strstr(p->key, "byMACAddr") != nullptr) {
            contents += fresh_mac_line();
            continue;
        }
        char value[64];
        if (p->source == Source::factory)
            factory_setting(p->key, value, sizeof value);
        else
            std::snprintf(value, sizeof value, "%s", p->text);
        contents += p->key;
        contents += ' ';
        contents += value;
        contents += '\n';
    }

    return replace_settings_file(path, contents);
}

int get_stat_date()
{
    File f(std::fopen("/proc/stat", "r"));
    if (!f) {
        std::printf("[get_stat_date]sdsta==NULL \n");
        return -1;
    }
    char line[199];
    bool found = false;
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        if (std::strncmp(line, "intr", 4) == 0) {
            found = true;
            break;
        }
        // Skip the rest of an over-long line.
        if (std::strchr(line, '\n') == nullptr) {
            int c;
            while ((c = std::fgetc(f.get())) != EOF && c != '\n') {
            }
        }
    }
    if (!found) {
        std::printf("[get_mem_used]fet mem free string failed\n");
        return -1;
    }
    if (std::strlen(line) <= 1) {
        std::printf("[get_stat_date]get length <=-1\n");
        return -1;
    }
    char digits[10] = {};
    if (std::strlen(line) > 5)
        std::snprintf(digits, sizeof digits, "%.9s", line + 5);
    int value = static_cast<int>(std::strtol(digits, nullptr, 10));
    std::printf("Get cpu dateused_s=%s dateused_i=%d\n", digits, value);
    return value;
}

int defaults_all()
{
    std::printf("%s...\n", "defaults_all");
    remove_stale_temporaries(nk_path("/mnt/mtd"));
    const std::string flag = nk_path("/mnt/mtd/default");
    File f(std::fopen(flag.c_str(), "rb"));
    if (!f)
        return 0;

    char first[64] = {};
    size_t n = 0;
    int c;
    bool too_long = false;
    while ((c = std::fgetc(f.get())) != EOF && c != '\n') {
        if (n + 1 < sizeof first)
            first[n++] = static_cast<char>(c);
        else
            too_long = true;
    }
    f.reset();

    int done = 0;
    if (!too_long && n == 9 && std::memcmp(first, "default:1", 9) == 0) {
        std::printf("::default ,now restart\n");
        std::remove(nk_path("/mnt/mtd/preset_conf").c_str());
        std::remove(nk_path("/mnt/mtd/save_onvif_dev").c_str());
        defaults_setting("/mnt/mtd/equinfo_conf");
        defaults_setting("/mnt/mtd/net_conf");
        defaults_setting("/mnt/mtd/netkeyboard_conf");
        std::remove(nk_path("/mnt/mtd/net_wifi_conf").c_str());
        done = 1;
    }
    std::remove(flag.c_str());
    usleep(1000);
    return done;
}
