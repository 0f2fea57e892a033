// Connecting the current camera (OnvifServerPara): the connection step, the
// connection sequence with its reads, the start-up connection of the stored
// camera, and the message screens of a failed attempt.
#pragma once

#include "config/system_para.h"

// Start-up: loads the registry, shows the start screen (waiting for the
// network) and fills SystemPara.ip_segment from the own address.
void InitKeyboard();

// Enter or Escape on the start screen: connects the stored current camera
// when the registry holds it and the last search found it.
void FirstConnect();

// The connection sequence: connects the current camera and shows the
// control screen.
void UI_Main();

// The connection step: capabilities and profiles of `camera`. Marks the
// camera disconnected and clears the lens record first. On success the
// current camera is saved, the LED lit and 0 returned; otherwise the
// failure screen is shown, the LED switched off and the request's result
// returned.
int ConnectDevice(const CameraEntry* camera);

// SystemPara.ip_segment = the first three dot-separated parts of `address`.
void GetIPSegment(const char* address);

// Index of the entry of /etc/real_onvif_dev at the current camera's address
// with this port, or 255.
int FindDiscoveredCamera(int port);

// Message screens (state 1 is left as it is).
void UI_UserError();
void UI_Timeout();
void UI_Error();
void UI_Inexistent();  // also marks the camera disconnected, LED off
void UI_Offline();     // state 1, disconnected, LED off
