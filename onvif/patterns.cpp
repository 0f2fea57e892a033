#include "onvif/patterns.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "onvif/device_media.h"
#include "onvif/onvif_addresses.h"
#include "onvif/onvif_call.h"
#include "onvif/pattern_answers.h"

namespace {

// The extension's URL for the camera's address (its own width, terminated).
struct ExtensionUrl {
    explicit ExtensionUrl(const CameraEntry* camera)
    {
        if (!camera)
            return;
        char address[sizeof camera->address + 1] = {};
        std::memcpy(address, camera->address, sizeof camera->address);
        onvif_extension_url(text, sizeof text, address);
    }
    char text[256] = {};
};

// StartRecordPattern, StopRecordPattern and RunPattern: one PatternToken,
// an empty answer.
template <typename Request, typename Response>
int pattern_request(const CameraEntry* camera, const OnvifOperation<Request, Response>& op,
                    const char* operation, const OnvifReport& report)
{
    if (!camera)
        return ONVIF_NO_CONTEXT;
    const ExtensionUrl url(camera);
    const std::string action = onvif_extension_action(operation);
    auto pattern = [](OnvifRequest& req, Request& request) {
        request.PatternToken = req.token(TokenPattern);
        return request.PatternToken != nullptr;
    };
    return onvif_call(camera, op, {url.text, action.c_str()}, report, pattern, onvif_no_take);
}

}  // namespace

void onvif_take_patterns(const struct _ns2__GetPatternsResponse& response)
{
    const int count = response.Pattern ? (response.__sizePattern > 0 ? response.__sizePattern : 0) : 0;
    std::printf("Pattern cnt=%d\n", count);
    // An empty token could not name the pattern either.
    if (count > 0 && response.Pattern[0].token && response.Pattern[0].token[0] != '\0') {
        onvif_copy_text(TokenPattern, sizeof TokenPattern, response.Pattern[0].token);
        std::printf("Pattern is %s\n", TokenPattern);
    }
    std::printf("%s", ONVIF_STARS);
}

int OnvifGetPatterns(const CameraEntry* camera)
{
    if (!camera)
        return ONVIF_NO_CONTEXT;
    const ExtensionUrl url(camera);
    const std::string action = onvif_extension_action("GetPatterns");
    auto profile = [](OnvifRequest& req, _ns2__GetPatterns& request) {
        request.ProfileToken = req.text(ProfileBuffer, sizeof ProfileBuffer);
        return request.ProfileToken != nullptr;
    };
    return onvif_call(camera, ONVIF_OPERATION(ns2, GetPatterns), {url.text, action.c_str()},
                      {__func__, __LINE__, "Get patterns success !"}, profile, onvif_take_patterns);
}

int OnvifStartPatterns(const CameraEntry* camera)
{
    return pattern_request(camera, ONVIF_OPERATION(ns2, StartRecordPattern), "StartRecordPattern",
                           {__func__, __LINE__, "Start record patterns success !"});
}

int OnvifStopPatterns(const CameraEntry* camera)
{
    return pattern_request(camera, ONVIF_OPERATION(ns2, StopRecordPattern), "StopRecordPattern",
                           {__func__, __LINE__, "Stop record patterns success !"});
}

int OnvifRunPatterns(const CameraEntry* camera)
{
    return pattern_request(camera, ONVIF_OPERATION(ns2, RunPattern), "RunPattern",
                           {__func__, __LINE__, "Run patterns success !"});
}

void KeyboardGetPattern()
{
    if (DeviceCapability.no_patterns == 1)
        return;
    if (OnvifGetPatterns(&OnvifServerPara) != ONVIF_OK)
        std::printf("get patterns failed!\n");
    std::fflush(stdout);
}
