// The files that keep passwords, and their mode.
#include "config/secret_files.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kSecretFiles[] = {
    "/mnt/mtd/net_conf",      "/mnt/mtd/mddns",         "/mnt/mtd/netkeyboard_conf",
    "/mnt/mtd/admin_conf",    "/mnt/mtd/save_onvif_dev",
};

constexpr mode_t kSecretMode = 0600;

void tighten(const char* device_path)
{
    // Opened without following a link, so that a link on the flash cannot
    // make the keyboard change the mode of some other file.
    const int fd = ::open(nk_path(device_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kSecretMode) {
        if (::fchmod(fd, kSecretMode) == 0)
            std::printf("%s: mode %04o set to %04o\n", device_path, static_cast<unsigned>(st.st_mode & 07777),
                        static_cast<unsigned>(kSecretMode));
        else
            std::perror(device_path);
    }
    ::close(fd);
}

} // namespace

bool is_secret_file(const char* path)
{
    for (const char* p : kSecretFiles)
        if (std::strcmp(path, p) == 0)
            return true;
    return false;
}

void tighten_secret_files()
{
    for (const char* p : kSecretFiles)
        tighten(p);
}
