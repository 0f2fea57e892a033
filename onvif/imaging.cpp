#include "onvif/imaging.h"

#include "onvif/onvif_addresses.h"
#include "onvif/onvif_call.h"

namespace {

char* video_source_token(OnvifRequest& req) { return req.text(ProfileVideo, sizeof ProfileVideo); }

}  // namespace

int OnvifSetVideoSources(const CameraEntry* camera, const FocusIris* lens)
{
    if (!lens)
        return ONVIF_BAD_RECORD;
    auto fill = [lens](OnvifRequest& req, _timg__SetImagingSettings& request) {
        request.VideoSourceToken = video_source_token(req);
        request.ImagingSettings = soap_new_tt__ImagingSettings20(req.soap);
        if (!request.VideoSourceToken || !request.ImagingSettings)
            return false;
        tt__Exposure20* exposure = soap_new_tt__Exposure20(req.soap);
        request.ImagingSettings->Exposure = exposure;
        if (!exposure)
            return false;
        exposure->Mode = tt__ExposureMode__MANUAL;
        exposure->MinIris = req.value(lens->min_iris);
        exposure->MaxIris = req.value(lens->max_iris);
        exposure->Iris = req.value(lens->iris);
        return exposure->MinIris && exposure->MaxIris && exposure->Iris;
    };
    return onvif_call(camera, ONVIF_OPERATION(timg, SetImagingSettings), XaddrImaging,
                      {__func__, __LINE__, nullptr}, fill, onvif_no_take);
}

int OnvifMove(const CameraEntry* camera, const FocusIris* lens)
{
    if (!lens)
        return ONVIF_BAD_RECORD;
    auto fill = [lens](OnvifRequest& req, _timg__Move& request) {
        request.VideoSourceToken = video_source_token(req);
        request.Focus = soap_new_tt__FocusMove(req.soap);
        if (!request.VideoSourceToken || !request.Focus)
            return false;
        request.Focus->Continuous = soap_new_tt__ContinuousFocus(req.soap);
        if (!request.Focus->Continuous)
            return false;
        request.Focus->Continuous->Speed = lens->focus_speed;
        return true;
    };
    return onvif_call(camera, ONVIF_OPERATION(timg, Move), XaddrImaging, {__func__, __LINE__, nullptr}, fill,
                      onvif_no_take);
}

int OnvifMoveStop(const CameraEntry* camera)
{
    auto fill = [](OnvifRequest& req, _timg__Stop& request) {
        request.VideoSourceToken = video_source_token(req);
        return request.VideoSourceToken != nullptr;
    };
    return onvif_call(camera, ONVIF_OPERATION(timg, Stop), XaddrImaging, {__func__, __LINE__, nullptr}, fill,
                      onvif_no_take);
}
