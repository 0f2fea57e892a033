// Firmware-change check: when the flash's copy of the version marker is
// missing or differs from the image's, stale settings files are removed so
// that they come back from their defaults.
#include "app/process.h"

#include "platform/platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool ends_with(const char* name, const char* suffix)
{
    const size_t n = std::strlen(name), s = std::strlen(suffix);
    return n >= s && std::strcmp(name + n - s, suffix) == 0;
}

// Removes the regular files of /mnt/mtd whose names end with `suffix`
// (what "rm /mnt/mtd/*suffix" does: directories are left alone).
void remove_matching(const char* suffix)
{
    const std::string dir = nk_path("/mnt/mtd");
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || !ends_with(e->d_name, suffix))
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            unlink(path.c_str());
    }
    closedir(d);
}

void remove_file(const char* device_path) { unlink(nk_path(device_path).c_str()); }

// "cp /etc/Version /mnt/mtd/"
void copy_version_file()
{
    FILE* in = std::fopen(nk_path("/etc/Version").c_str(), "rb");
    if (in == nullptr)
        return;
    FILE* out = std::fopen(nk_path("/mnt/mtd/Version").c_str(), "wb");
    if (out != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            std::fwrite(buf, 1, n, out);
        std::fclose(out);
    }
    std::fclose(in);
}

void banner(const char* text)
{
    std::printf("XXXXXXXXXXXXXXXXXXXXXXXX\n%s\nXXXXXXXXXXXXXXXXXXXXXXXX\n", text);
}

// First byte of an open file; an empty file counts as byte 0.
int first_byte(FILE* f)
{
    const int c = std::fgetc(f);
    return c == EOF ? 0 : static_cast<signed char>(c);
}

} // namespace

void check_firmware_change()
{
    FILE* image = std::fopen(nk_path("/etc/Version").c_str(), "r");
    if (image == nullptr) {
        std::printf("Open version file failed.\n");
        return;
    }
    FILE* flash = std::fopen(nk_path("/mnt/mtd/Version").c_str(), "r");
    if (flash == nullptr) {
        banner("Need clean mtd.");
        remove_matching("conf");
        remove_matching("cfg");
        remove_matching("hzk");
        remove_file("/mnt/mtd/boot.sh");
        remove_file("/mnt/mtd/HZK16");
        remove_file("/mnt/mtd/mountnfs");
        remove_file("/mnt/mtd/mddns");
        remove_file("/mnt/mtd/keyboard_mode");
        copy_version_file();
    } else {
        const int b1 = first_byte(image);
        const int b2 = first_byte(flash);
        std::printf("buf1=%d,buf2=%d\n", b1, b2);
        if (b1 != b2) {
            banner("Need update mtd.");
            remove_matching("conf");
            remove_matching("cfg");
            remove_matching("hzk");
            remove_file("/mnt/mtd/boot_nk.sh");
            remove_file("/mnt/mtd/HZK16");
            remove_file("/mnt/mtd/mountnfs");
            remove_file("/mnt/mtd/keyboard_mode");
            copy_version_file();
        }
        std::fclose(flash);
    }
    std::fclose(image);
}
