#include "onvif/device_media.h"
#include "onvif/device_media_answers.h"

#include <cstdio>
#include <cstring>

#include "onvif/onvif_addresses.h"
#include "onvif/onvif_call.h"
#include "onvif/onvif_failure.h"

DeviceInformation DeviceInfo;
DeviceCapabilities DeviceCapability;
FocusIris FocusIrisPara;

namespace {

// Copies a service address into its buffer when the answer has one.
template <std::size_t N>
bool take_address(char (&buffer)[N], const char* xaddr)
{
    if (!xaddr)
        return false;
    std::memset(buffer, 0, N);
    onvif_copy_text(buffer, N, xaddr);
    return true;
}

template <std::size_t N>
void take_text(char (&field)[N], const char* value, const char* format)
{
    if (!value)
        return;
    onvif_copy_text(field, N, value);
    std::printf(format, field);
}

}  // namespace

void onvif_take_capabilities(const struct _tds__GetCapabilitiesResponse& response)
{
    const tt__Capabilities* caps = response.Capabilities;
    if (caps) {
        if (caps->Device && take_address(XaddrDevice, caps->Device->XAddr))
            std::printf("Device:%s\n", XaddrDevice);
        if (caps->PTZ && take_address(XaddrPTZ, caps->PTZ->XAddr))
            std::printf("PTZ:%s\n", XaddrPTZ);
        if (caps->Events && caps->Events->XAddr)
            std::printf("Events:%s\n", caps->Events->XAddr);
        if (caps->Imaging && take_address(XaddrImaging, caps->Imaging->XAddr))
            std::printf("Imaging:%s\n", XaddrImaging);
        if (caps->Media && take_address(XaddrMedia, caps->Media->XAddr))
            std::printf("Media:%s\n", XaddrMedia);
        if (caps->Extension && caps->Extension->DeviceIO &&
            take_address(XaddrDeviceIO, caps->Extension->DeviceIO->XAddr))
            std::printf("DeviceIO:%s\n", XaddrDeviceIO);
    }
    std::printf("%s", ONVIF_STARS);
}

void onvif_take_profiles(const struct _trt__GetProfilesResponse& response)
{
    if (response.__sizeProfiles > 0 && response.Profiles && response.Profiles[0].token)
        onvif_copy_text(ProfileBuffer, sizeof ProfileBuffer, response.Profiles[0].token);
    std::printf("Profile: %s\n", ProfileBuffer);
    std::printf("%s", ONVIF_STARS);
}

void onvif_take_device_information(const struct _tds__GetDeviceInformationResponse& response,
                                   DeviceInformation* info)
{
    take_text(info->firmware_version, response.FirmwareVersion, "FirmwareVersion=%s\n");
    take_text(info->manufacturer, response.Manufacturer, "Manufacturer=%s\n");
    take_text(info->model, response.Model, "Model=%s\n");
    take_text(info->serial_number, response.SerialNumber, "SerialNumber=%s\n");
    take_text(info->hardware_id, response.HardwareId, "HardwareId=%s\n");
    std::printf("%s", ONVIF_STARS);
}

void onvif_take_video_sources(const struct _trt__GetVideoSourcesResponse& response, FocusIris* lens)
{
    if (response.__sizeVideoSources > 0 && response.VideoSources) {
        const tt__VideoSource& source = response.VideoSources[0];
        if (source.token)
            onvif_copy_text(ProfileVideo, sizeof ProfileVideo, source.token);
        if (source.Imaging && source.Imaging->Exposure) {
            const tt__Exposure& exposure = *source.Imaging->Exposure;
            if (exposure.MaxIris != 0.0f)
                lens->max_iris = exposure.MaxIris;
            if (exposure.MinIris != 0.0f)
                lens->min_iris = exposure.MinIris;
            if (exposure.Iris != 0.0f)
                lens->iris = exposure.Iris;
        }
        if (source.Imaging && source.Imaging->WhiteBalance) {
            std::printf("CbGain = %f\r\n", source.Imaging->WhiteBalance->CbGain);
            std::printf("CrGain = %f\r\n", source.Imaging->WhiteBalance->CrGain);
        }
    }
    std::printf("Video Profile: %s\n", ProfileVideo);
    std::printf("%s", ONVIF_STARS);
}

int OnvifCapabilities(const CameraEntry* camera)
{
    if (!camera)
        return ONVIF_NO_CONTEXT;
    char address[sizeof camera->address + 1] = {};
    std::memcpy(address, camera->address, sizeof camera->address);
    char url[256];
    onvif_device_service_url(url, sizeof url, address, camera->port);

    auto all_categories = [](OnvifRequest& req, _tds__GetCapabilities& request) {
        auto* category = static_cast<enum tt__CapabilityCategory*>(
            soap_malloc(req.soap, sizeof(enum tt__CapabilityCategory)));
        if (!category)
            return false;
        *category = tt__CapabilityCategory__All;
        request.__sizeCategory = 1;
        request.Category = category;
        return true;
    };
    bool has_ptz = false;
    const int rc = onvif_call(camera, ONVIF_OPERATION(tds, GetCapabilities), url,
                              {__func__, __LINE__, "Get capabilities success !"}, all_categories,
                              [&has_ptz](const _tds__GetCapabilitiesResponse& response) {
                                  onvif_take_capabilities(response);
                                  has_ptz = response.Capabilities && response.Capabilities->PTZ &&
                                            response.Capabilities->PTZ->XAddr;
                              });
    if (rc == ONVIF_OK && !has_ptz)
        onvif_print_camera_note(camera, "no PTZ service in its capabilities: it cannot be steered");
    return rc;
}

int OnvifGetPofiles(const CameraEntry* camera)
{
    bool has_profile = false;
    const int rc = onvif_call(camera, ONVIF_OPERATION(trt, GetProfiles), XaddrMedia,
                              {__func__, __LINE__, "Get profiles success !"}, onvif_no_fill,
                              [&has_profile](const _trt__GetProfilesResponse& response) {
                                  onvif_take_profiles(response);
                                  has_profile = response.__sizeProfiles > 0 && response.Profiles &&
                                                response.Profiles[0].token;
                              });
    if (rc == ONVIF_OK && !has_profile)
        onvif_print_camera_note(camera, "no media profile in its answer: PTZ requests have no profile of its own to name");
    return rc;
}

int OnvifDeviceInfor(const CameraEntry* camera, DeviceInformation* info)
{
    if (!info)
        return ONVIF_NO_CONTEXT;
    return onvif_call(camera, ONVIF_OPERATION(tds, GetDeviceInformation), XaddrDevice,
                      {__func__, __LINE__, "Get device information success !"}, onvif_no_fill,
                      [info](const _tds__GetDeviceInformationResponse& response) {
                          onvif_take_device_information(response, info);
                      });
}

int OnvifGetVideoSources(const CameraEntry* camera, FocusIris* lens)
{
    if (!lens)
        return ONVIF_NO_CONTEXT;
    return onvif_call(camera, ONVIF_OPERATION(trt, GetVideoSources), XaddrMedia,
                      {__func__, __LINE__, "Get video sources success !"}, onvif_no_fill,
                      [lens](const _trt__GetVideoSourcesResponse& response) {
                          onvif_take_video_sources(response, lens);
                      });
}

void KeyboardGetDeviceInfo()
{
    std::memset(&DeviceInfo, 0, sizeof DeviceInfo);
    DeviceCapability.no_tours = 0;
    DeviceCapability.no_patterns = 0;
    if (OnvifDeviceInfor(&OnvifServerPara, &DeviceInfo) != ONVIF_OK) {
        std::printf("get device information failed!\n");
        std::fflush(stdout);
        return;
    }
    if (std::strcmp(DeviceInfo.manufacturer, "ONVIF-IPNC") == 0) {
        std::printf("Device:%s\n", DeviceInfo.manufacturer);
        DeviceCapability.no_patterns = 1;
        DeviceCapability.no_tours = 1;
    } else if (std::strcmp(DeviceInfo.manufacturer, "onvif") == 0) {
        std::printf("Device:%s\n", DeviceInfo.manufacturer);
        DeviceCapability.no_patterns = 1;
        DeviceCapability.no_tours = 0;
    }
    std::fflush(stdout);
}

void KeyboardGetIris()
{
    if (OnvifGetVideoSources(&OnvifServerPara, &FocusIrisPara) != ONVIF_OK)
        std::printf("get video sources failed!\n");
    std::fflush(stdout);
}
