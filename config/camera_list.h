// The camera list image: 110 camera entries and a count, 9684 bytes, the
// layout of the registry files (/mnt/mtd/save_onvif_dev, /etc/save_onvif_dev),
// of the discovery result file (/etc/real_onvif_dev) and of the in-memory
// lists. It is written and read as one block, so it is byte-exact: packed,
// little-endian. The 88-byte entry (CameraEntry) is defined with the current
// camera record; its layout is asserted here as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/system_para.h"  // CameraEntry, the 88-byte entry

constexpr int CAMERA_LIST_MAX = 110;

#pragma pack(push, 1)
struct CameraList {
    CameraEntry entries[CAMERA_LIST_MAX];
    int32_t count;       // valid entries, 0 to 110
};
#pragma pack(pop)

static_assert(sizeof(CameraEntry) == 88, "a camera entry is 88 bytes");
static_assert(offsetof(CameraEntry, address) == 0);
static_assert(sizeof(CameraEntry::address) == 16 && sizeof(CameraEntry::user) == 32 &&
              sizeof(CameraEntry::password) == 32);
static_assert(offsetof(CameraEntry, port) == 16);
static_assert(offsetof(CameraEntry, user) == 20);
static_assert(offsetof(CameraEntry, password) == 52);
static_assert(offsetof(CameraEntry, number) == 84);
static_assert(sizeof(CameraList) == 9684, "a camera list image is 9684 bytes");
static_assert(offsetof(CameraList, count) == 9680);
