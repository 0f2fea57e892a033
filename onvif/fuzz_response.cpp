// libFuzzer target: arbitrary bytes as a camera's HTTP answer. The first
// byte picks the operation whose answer is parsed (0-3 the device and
// media queries, 4 ProbeMatches, 5-8 the PTZ answers with records, 9 the
// pattern list, 10 the camera's clock); the rest is what the camera
// "sent". A parsed answer goes through the same copying as a real request,
// so over-long or missing fields are exercised too, and its HTTP headers
// through the hooks that take WWW-Authenticate challenges.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "onvif/clock_offset.h"
#include "onvif/device_media.h"
#include "onvif/device_media_answers.h"
#include "onvif/onvif_addresses.h"
#include "onvif/http_digest.h"
#include "onvif/onvif_context.h"
#include "onvif/pattern_answers.h"
#include "onvif/ptz_answers.h"
#include "onvif/xaddrs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The success lines of every parsed answer would flood the terminal.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0)
        dup2(devnull, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int which = data[0] % 11;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    OnvifCredentials credentials = {"admin", "secret"};
    struct soap* soap = onvif_authentication(nullptr, nullptr, nullptr, 5, &credentials);
    if (!soap)
        return 0;
    soap->is = &in;
    OnvifHttpHooks hooks;
    onvif_http_hooks_install(soap, &hooks);
    switch (which) {
    case 0: {
        struct _tds__GetCapabilitiesResponse r;
        soap_default__tds__GetCapabilitiesResponse(soap, &r);
        if (soap_recv___tds__GetCapabilities(soap, &r) == SOAP_OK)
            onvif_take_capabilities(r);
        break;
    }
    case 1: {
        struct _trt__GetProfilesResponse r;
        soap_default__trt__GetProfilesResponse(soap, &r);
        if (soap_recv___trt__GetProfiles(soap, &r) == SOAP_OK)
            onvif_take_profiles(r);
        break;
    }
    case 2: {
        struct _tds__GetDeviceInformationResponse r;
        soap_default__tds__GetDeviceInformationResponse(soap, &r);
        DeviceInformation info{};
        if (soap_recv___tds__GetDeviceInformation(soap, &r) == SOAP_OK)
            onvif_take_device_information(r, &info);
        break;
    }
    case 3: {
        struct _trt__GetVideoSourcesResponse r;
        soap_default__trt__GetVideoSourcesResponse(soap, &r);
        FocusIris lens{};
        if (soap_recv___trt__GetVideoSources(soap, &r) == SOAP_OK)
            onvif_take_video_sources(r, &lens);
        break;
    }
    case 5: {
        struct _tptz__GetNodesResponse r;
        soap_default__tptz__GetNodesResponse(soap, &r);
        PtzNodeLimits limits;
        if (soap_recv___tptz__GetNodes(soap, &r) == SOAP_OK)
            onvif_take_nodes(r, &limits);
        break;
    }
    case 6: {
        struct _tptz__GetPresetsResponse r;
        soap_default__tptz__GetPresetsResponse(soap, &r);
        static PresetListRecord list;
        if (soap_recv___tptz__GetPresets(soap, &r) == SOAP_OK)
            onvif_take_presets(r, &list, OnvifReport{"fuzz", 0, nullptr});
        for (const auto& token : list.tokens)
            if (strnlen(token, sizeof token) >= sizeof token)
                __builtin_trap();
        break;
    }
    case 7: {
        struct _tptz__GetPresetToursResponse r;
        soap_default__tptz__GetPresetToursResponse(soap, &r);
        static TourListRecord tours;
        if (soap_recv___tptz__GetPresetTours(soap, &r) == SOAP_OK)
            onvif_take_preset_tours(r, &tours);
        for (const TourEntry& t : tours.tours)
            if (t.spot_count < 0 || t.spot_count > TOUR_SPOTS || strnlen(t.token, sizeof t.token) >= sizeof t.token)
                __builtin_trap();
        break;
    }
    case 8: {
        struct _tptz__SetPresetResponse r;
        soap_default__tptz__SetPresetResponse(soap, &r);
        PresetTokenRecord preset{};
        if (soap_recv___tptz__SetPreset(soap, &r) == SOAP_OK)
            onvif_take_set_preset(r, &preset);
        if (strnlen(preset.token, sizeof preset.token) >= sizeof preset.token)
            __builtin_trap();
        break;
    }
    case 9: {
        struct _ns2__GetPatternsResponse r;
        soap_default__ns2__GetPatternsResponse(soap, &r);
        if (soap_recv___ns2__GetPatterns(soap, &r) == SOAP_OK)
            onvif_take_patterns(r);
        if (strnlen(TokenPattern, sizeof TokenPattern) >= sizeof TokenPattern)
            __builtin_trap();
        break;
    }
    case 10: {
        struct _tds__GetSystemDateAndTimeResponse r;
        soap_default__tds__GetSystemDateAndTimeResponse(soap, &r);
        std::int64_t utc = 0;
        if (soap_recv___tds__GetSystemDateAndTime(soap, &r) == SOAP_OK && r.SystemDateAndTime &&
            onvif_camera_utc(*r.SystemDateAndTime, &utc))
            (void)onvif_clock_offset(utc, 1.7e9);
        break;
    }
    default: {  // 4
        struct __wsdd__ProbeMatches r;
        soap_default___wsdd__ProbeMatches(soap, &r);
        if (soap_recv___wsdd__ProbeMatches(soap, &r) == SOAP_OK && r.wsdd__ProbeMatches &&
            r.wsdd__ProbeMatches->__sizeProbeMatch > 0 && r.wsdd__ProbeMatches->ProbeMatch &&
            r.wsdd__ProbeMatches->ProbeMatch[0].XAddrs) {
            char host[ONVIF_HOST_SIZE];
            int port = 0;
            onvif_parse_xaddrs(r.wsdd__ProbeMatches->ProbeMatch[0].XAddrs, host, &port);
        }
        break;
    }
    }
    if (std::strlen(XaddrDevice) >= sizeof XaddrDevice || std::strlen(ProfileBuffer) >= sizeof ProfileBuffer ||
        strnlen(hooks.seen.challenge.nonce, sizeof hooks.seen.challenge.nonce) >= sizeof hooks.seen.challenge.nonce ||
        strnlen(hooks.seen.other_scheme, sizeof hooks.seen.other_scheme) >= sizeof hooks.seen.other_scheme)
        __builtin_trap();
    onvif_release(soap);
    return 0;
}
