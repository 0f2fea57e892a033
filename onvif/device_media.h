// Device and media queries of the connected camera: service addresses
// (GetCapabilities), the first media profile (GetProfiles), its identity
// (GetDeviceInformation, with the capability rule) and the first video
// source with its iris limits (GetVideoSources).
#pragma once

#include <cstdint>

#include "config/system_para.h"

struct DeviceInformation {
    char manufacturer[32];
    char model[32];
    char firmware_version[50];
    char serial_number[32];
    char hardware_id[50];
};

struct DeviceCapabilities {
    int32_t no_tours;     // 1: the camera's preset tours are not offered
    int32_t no_patterns;  // 1: the camera's patterns are not offered
};

struct FocusIris {
    float min_iris;
    float max_iris;
    float iris;         // current value, stepped by the iris keys
    float focus_speed;  // speed of the last continuous focus command
};

extern DeviceInformation DeviceInfo;
extern DeviceCapabilities DeviceCapability;
extern FocusIris FocusIrisPara;

// Each returns 0 or the SOAP engine's error code; records are changed only
// after a successful answer, and only by the fields the answer contains.
int OnvifCapabilities(const CameraEntry* camera);
int OnvifGetPofiles(const CameraEntry* camera);
int OnvifDeviceInfor(const CameraEntry* camera, DeviceInformation* info);
int OnvifGetVideoSources(const CameraEntry* camera, FocusIris* lens);

// Device information of OnvifServerPara into DeviceInfo, then the
// capability rule on the manufacturer ("ONVIF-IPNC": no tours, no patterns;
// "onvif": no patterns).
void KeyboardGetDeviceInfo();
// The video-source query of OnvifServerPara into FocusIrisPara.
void KeyboardGetIris();
