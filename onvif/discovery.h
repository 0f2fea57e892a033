// WS-Discovery of the ONVIF video devices on the LAN.
#pragma once

#include "config/camera_list.h"

// The result of the last discovery: address and port of each camera that
// answered, in arrival order; every other byte is zero.
extern CameraList DeviceList;

// Multicasts one Probe for network video transmitters, collects the
// answers for about six seconds, fills DeviceList (repeated hosts are
// dropped, the first port wins) and writes its 9684-byte image to
// /etc/real_onvif_dev. When the probe cannot be sent, DeviceList and the
// file stay as they were. A call made while another discovery runs waits
// for that one to end and takes its result. Returns 0.
int OnvifClientDiscovery();

// 1 when one of the first `count` entries of DeviceList holds exactly this
// address text, else 0.
int onvif_client_discovery_helper(const char* address);
