// The factory-reset and update flag files, and the restart request.
#include "mgmt/remote.h"

#include "app/process.h"
#include "platform/platform.h"

#include <unistd.h>

#include <cstdio>

int creat_defaultflag()
{
    FILE* f = std::fopen(nk_path("/mnt/mtd/default").c_str(), "a");
    if (f == nullptr) {
        std::printf("temp_conf open failed...\n");
        return 0;
    }
    std::fprintf(f, "default:%d\n", 1);
    const bool written = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::printf("temp_conf write failed...\n");
        return 0;
    }
    // The saved camera registry goes with the settings.
    ::unlink(nk_path("/mnt/mtd/save_onvif_dev").c_str());
    return 1;
}

int creat_updateflag()
{
    FILE* f = std::fopen(nk_path("/mnt/mtd/updateflag").c_str(), "a");
    if (f == nullptr)
        return 0;
    return std::fclose(f) == 0 ? 1 : 0;
}

void deal_restart()
{
    std::printf("Set restart flag\n");
    restartflag = 1;
    poweroff = 1;
}
