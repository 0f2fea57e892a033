// Requests to the imaging service of the connected camera (XaddrImaging)
// for the lens keys. Each names the first video source, ProfileVideo (an
// empty token is sent as it is, and the camera's fault reported), prints
// nothing on success, reads nothing from the answer, and returns 0
// (ONVIF_OK) or the SOAP engine's error code after the error report.
#pragma once

#include "config/system_para.h"
#include "onvif/device_media.h"

// SetImagingSettings: exposure MANUAL with the lens record's MinIris,
// MaxIris and Iris, and no other setting.
int OnvifSetVideoSources(const CameraEntry* camera, const FocusIris* lens);
// Move: a continuous focus movement at the lens record's focus_speed.
int OnvifMove(const CameraEntry* camera, const FocusIris* lens);
// Stop of the focus movement.
int OnvifMoveStop(const CameraEntry* camera);
