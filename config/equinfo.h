// Equipment information: serial number, versions, names and the address of
// the keyboard, loaded from /mnt/mtd/equinfo_conf.
#pragma once

#include <cstddef>

struct EquInfo {
    char sSerialNumber[16];
    char softwareVersion[32];
    char hardwareVersion[32];
    char camDesc[24];
    char serverName[24];
    char serverIP[16];
    char reserved[112];         // unused
};

static_assert(offsetof(EquInfo, softwareVersion) == 16);
static_assert(offsetof(EquInfo, camDesc) == 80);
static_assert(offsetof(EquInfo, serverName) == 104);
static_assert(offsetof(EquInfo, serverIP) == 128);

extern EquInfo g_equinfo;
