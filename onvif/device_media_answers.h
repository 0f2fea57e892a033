// What the device and media queries copy out of an answer, apart from the
// exchange itself (also driven directly by the response fuzz target).
#pragma once

#include "onvif/device_media.h"
#include "soapH.h"

void onvif_take_capabilities(const struct _tds__GetCapabilitiesResponse& response);
void onvif_take_profiles(const struct _trt__GetProfilesResponse& response);
void onvif_take_device_information(const struct _tds__GetDeviceInformationResponse& response,
                                   DeviceInformation* info);
void onvif_take_video_sources(const struct _trt__GetVideoSourcesResponse& response, FocusIris* lens);
