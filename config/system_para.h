// Keyboard-wide records: the current camera and the keyboard's own
// parameters, shared by the user interface, the settings files and the
// camera requests. The camera entry is also the layout of one entry of the
// camera registry file, so it is byte-exact.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One camera: 88 bytes, the layout of the registry file and in-memory lists.
struct CameraEntry {
    char address[16];   // dotted IPv4 text, NUL-terminated
    int32_t port;       // ONVIF port
    char user[32];
    char password[32];
    int32_t number;     // camera number for selection by number; 0 = none
};
#pragma pack(pop)

static_assert(sizeof(CameraEntry) == 88, "CameraEntry is an 88-byte record");
static_assert(offsetof(CameraEntry, port) == 16);
static_assert(offsetof(CameraEntry, user) == 20);
static_assert(offsetof(CameraEntry, password) == 52);
static_assert(offsetof(CameraEntry, number) == 84);

// Keyboard parameters, in their fixed order. The words are shared between
// the key scanner, the joystick sampler and the local control thread.
struct SystemParameters {
    std::atomic<int32_t> cur_camera{0};    // registry index of the current camera
    int32_t reserved = 0;
    std::atomic<int32_t> disconnected{0};  // 1 while no camera is usable
    std::atomic<int32_t> Language{0};      // 0 English
    std::atomic<int32_t> NetMode{0};       // 0 static address, 1 DHCP
    std::atomic<int32_t> Buzzer{0};        // key sound on (non-zero) or off
    std::atomic<float> SpeedGrade{0.0f};   // PTZ speed grade
    char ip_segment[12] = {};              // first three octets of the own address
};

extern SystemParameters SystemPara;
// The current camera: every camera request uses its address, port and
// credentials.
extern CameraEntry OnvifServerPara;
