#include "onvif/ptz.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "onvif/onvif_addresses.h"
#include "onvif/onvif_call.h"
#include "onvif/ptz_answers.h"

PtzNodeLimits nodes;
PresetTokenRecord OnvifPresetPara;
PresetListRecord PresetList;
TourListRecord TourList;
std::atomic<int32_t> StopFlag{STOP_PAN_TILT};

namespace {

// Every PTZ request names the first media profile.
char* profile_token(OnvifRequest& req) { return req.text(ProfileBuffer, sizeof ProfileBuffer); }

// A velocity or speed element with only the numbers (no space attribute).
tt__Vector2D* pan_tilt(OnvifRequest& req, float x, float y)
{
    tt__Vector2D* v = soap_new_tt__Vector2D(req.soap);
    if (v) {
        v->x = x;
        v->y = y;
    }
    return v;
}

tt__Vector1D* zoom_axis(OnvifRequest& req, float x)
{
    tt__Vector1D* v = soap_new_tt__Vector1D(req.soap);
    if (v)
        v->x = x;
    return v;
}

// One spot of ModifyPresetTour: its preset, the fixed speed, its stay time.
bool fill_tour_spot(OnvifRequest& req, tt__PTZPresetTourSpot& out, const TourSpotEntry& spot)
{
    out.PresetDetail = soap_new_tt__PTZPresetTourPresetDetail(req.soap);
    out.Speed = soap_new_tt__PTZSpeed(req.soap);
    char stay[32];
    ptz_stay_duration(stay, sizeof stay, spot.stay_time);
    out.StayTime = req.text(stay, sizeof stay);
    if (!out.PresetDetail || !out.Speed || !out.StayTime)
        return false;
    out.PresetDetail->PresetToken = req.text(spot.preset_token, sizeof spot.preset_token);
    out.Speed->PanTilt = pan_tilt(req, PTZ_TOUR_SPOT_SPEED, PTZ_TOUR_SPOT_SPEED);
    out.Speed->Zoom = zoom_axis(req, PTZ_TOUR_SPOT_SPEED);
    return out.PresetDetail->PresetToken && out.Speed->PanTilt && out.Speed->Zoom;
}

}  // namespace

void ptz_stay_duration(char* text, std::size_t size, int64_t stay_ms)
{
    const int64_t ms = std::max<int64_t>(stay_ms, 0);
    const int64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60;
    if (ms % 1000 == 0)
        std::snprintf(text, size, "PT%" PRId64 "H%" PRId64 "M%" PRId64 "S", hours, minutes, seconds);
    else
        std::snprintf(text, size, "PT%" PRId64 "H%" PRId64 "M%" PRId64 ".%03" PRId64 "S", hours, minutes,
                      seconds, ms % 1000);
}

int OnvifContinousMove(const CameraEntry* camera, const PtzVelocity& velocity)
{
    const bool zoom = velocity.zoom != 0.0f;
    StopFlag = zoom ? STOP_ZOOM : STOP_PAN_TILT;
    auto fill = [&](OnvifRequest& req, _tptz__ContinuousMove& request) {
        request.ProfileToken = profile_token(req);
        request.Velocity = soap_new_tt__PTZSpeed(req.soap);
        if (!request.ProfileToken || !request.Velocity)
            return false;
        if (zoom) {
            request.Velocity->Zoom = zoom_axis(req, velocity.zoom);
            return request.Velocity->Zoom != nullptr;
        }
        request.Velocity->PanTilt = pan_tilt(req, velocity.x, velocity.y);
        return request.Velocity->PanTilt != nullptr;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, ContinuousMove), XaddrPTZ, {__func__, __LINE__, nullptr},
                      fill, onvif_no_take);
}

int OnvifPtzStop(const CameraEntry* camera)
{
    const bool zoom = StopFlag.load() == STOP_ZOOM;
    auto fill = [zoom](OnvifRequest& req, _tptz__Stop& request) {
        request.ProfileToken = profile_token(req);
        request.PanTilt = req.value(!zoom);
        request.Zoom = req.value(zoom);
        return request.ProfileToken && request.PanTilt && request.Zoom;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, Stop), XaddrPTZ, {__func__, __LINE__, nullptr}, fill,
                      onvif_no_take);
}

int OnvifModifyPreset(const CameraEntry* camera, PresetTokenRecord* preset)
{
    if (!preset)
        return ONVIF_BAD_RECORD;
    auto fill = [preset](OnvifRequest& req, _tptz__SetPreset& request) {
        request.ProfileToken = profile_token(req);
        request.PresetToken = req.text(preset->token, sizeof preset->token);
        return request.ProfileToken && request.PresetToken;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, SetPreset), XaddrPTZ,
                      {__func__, __LINE__, "Modify preset success !"}, fill,
                      [preset](const _tptz__SetPresetResponse& response) { onvif_take_set_preset(response, preset); });
}

int OnvifGotoPreset(const CameraEntry* camera, const PresetTokenRecord* preset)
{
    if (!preset)
        return ONVIF_BAD_RECORD;
    auto fill = [preset](OnvifRequest& req, _tptz__GotoPreset& request) {
        request.ProfileToken = profile_token(req);
        request.PresetToken = req.text(preset->token, sizeof preset->token);
        return request.ProfileToken && request.PresetToken;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, GotoPreset), XaddrPTZ,
                      {__func__, __LINE__, "Goto preset success !"}, fill, onvif_no_take);
}

int OnvifGetPreset(const CameraEntry* camera, PresetListRecord* list)
{
    if (!list)
        return ONVIF_BAD_RECORD;
    auto fill = [](OnvifRequest& req, _tptz__GetPresets& request) {
        request.ProfileToken = profile_token(req);
        return request.ProfileToken != nullptr;
    };
    // The success line carries the count, so the answer's copy prints it.
    const OnvifReport report{__func__, __LINE__, nullptr};
    return onvif_call(camera, ONVIF_OPERATION(tptz, GetPresets), XaddrPTZ, report, fill,
                      [&](const _tptz__GetPresetsResponse& response) { onvif_take_presets(response, list, report); });
}

int OnvifGetPresetTours(const CameraEntry* camera, TourListRecord* tours)
{
    if (!tours)
        return ONVIF_BAD_RECORD;
    auto fill = [](OnvifRequest& req, _tptz__GetPresetTours& request) {
        request.ProfileToken = profile_token(req);
        return request.ProfileToken != nullptr;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, GetPresetTours), XaddrPTZ,
                      {__func__, __LINE__, "Get preset tour success !"}, fill,
                      [tours](const _tptz__GetPresetToursResponse& response) {
                          onvif_take_preset_tours(response, tours);
                      });
}

int OnvifCreatePresetTour(const CameraEntry* camera)
{
    auto fill = [](OnvifRequest& req, _tptz__CreatePresetTour& request) {
        request.ProfileToken = profile_token(req);
        return request.ProfileToken != nullptr;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, CreatePresetTour), XaddrPTZ,
                      {__func__, __LINE__, "Create preset tour success !"}, fill, onvif_no_take);
}

int OnvifModifyPresetTour(const CameraEntry* camera, const TourListRecord* tours)
{
    if (!tours || tours->current < 0 || tours->current >= TOUR_SLOTS)
        return ONVIF_BAD_RECORD;
    const TourEntry& tour = tours->tours[tours->current];
    const int spots = std::clamp(tour.spot_count, 0, TOUR_SPOTS);
    std::printf("tourspot:%d\n", spots);
    auto fill = [&](OnvifRequest& req, _tptz__ModifyPresetTour& request) {
        request.ProfileToken = profile_token(req);
        tt__PresetTour* out = soap_new_tt__PresetTour(req.soap);
        request.PresetTour = out;
        if (!request.ProfileToken || !out)
            return false;
        out->token = req.text(tour.token, sizeof tour.token);
        out->Status = soap_new_tt__PTZPresetTourStatus(req.soap);
        out->StartingCondition = soap_new_tt__PTZPresetTourStartingCondition(req.soap);
        if (!out->token || !out->Status || !out->StartingCondition)
            return false;
        out->Status->State = tt__PTZPresetTourState__Idle;
        out->AutoStart = false;
        if (spots == 0)
            return true;
        out->TourSpot = soap_new_tt__PTZPresetTourSpot(req.soap, spots);
        if (!out->TourSpot)
            return false;
        out->__sizeTourSpot = spots;
        for (int i = 0; i < spots; ++i)
            if (!fill_tour_spot(req, out->TourSpot[i], tour.spots[i]))
                return false;
        return true;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, ModifyPresetTour), XaddrPTZ,
                      {__func__, __LINE__, "Modify preset tour success !"}, fill, onvif_no_take);
}

int OnvifOperatePresetTour(const CameraEntry* camera, const TourListRecord* tours)
{
    if (!tours)
        return ONVIF_BAD_RECORD;
    auto fill = [tours](OnvifRequest& req, _tptz__OperatePresetTour& request) {
        request.ProfileToken = profile_token(req);
        request.PresetTourToken = req.text(tours->start_token, sizeof tours->start_token);
        request.Operation = tt__PTZPresetTourOperation__Start;
        return request.ProfileToken && request.PresetTourToken;
    };
    return onvif_call(camera, ONVIF_OPERATION(tptz, OperatePresetTour), XaddrPTZ,
                      {__func__, __LINE__, "Operate preset tour success !"}, fill, onvif_no_take);
}

int OnvifGetNodes(const CameraEntry* camera, PtzNodeLimits* limits)
{
    if (!limits)
        return ONVIF_BAD_RECORD;
    return onvif_call(camera, ONVIF_OPERATION(tptz, GetNodes), XaddrPTZ, {__func__, __LINE__, "Get nodes success !"},
                      onvif_no_fill,
                      [limits](const _tptz__GetNodesResponse& response) { onvif_take_nodes(response, limits); });
}

void KeyboardGetNodes()
{
    if (OnvifGetNodes(&OnvifServerPara, &nodes) != ONVIF_OK) {
        nodes.max_presets = PTZ_DEFAULT_MAX_PRESETS;
        std::printf("get nodes failed!\n");
    }
    std::fflush(stdout);
}
