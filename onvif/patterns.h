// Requests to the vendor PTZ extension of the connected camera: list its
// patterns, start and stop recording the first one, and replay it. They go
// to "http://ADDR/onvif/onvif_ext" (the camera's port is never added) with
// the extension's own SOAP actions, and return 0 (ONVIF_OK) or the SOAP
// engine's error code after printing the error report.
#pragma once

#include "config/system_para.h"

// GetPatterns for the profile ProfileBuffer: prints the count and copies the
// token of the first pattern into TokenPattern when that pattern has one.
int OnvifGetPatterns(const CameraEntry* camera);
// StartRecordPattern, StopRecordPattern and RunPattern name TokenPattern.
int OnvifStartPatterns(const CameraEntry* camera);
int OnvifStopPatterns(const CameraEntry* camera);
int OnvifRunPatterns(const CameraEntry* camera);

// The pattern list of OnvifServerPara, unless the camera has no patterns
// (DeviceCapability.no_patterns); "get patterns failed!" when it fails.
void KeyboardGetPattern();
