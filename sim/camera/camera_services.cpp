// The camera's SOAP operations (gSOAP server side of the shared bindings).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"
#include "sim/camera/camera_ptz.h"
#include "soapH.h"

namespace {

constexpr std::size_t HUGE_TEXT = 4u << 20;  // 4 MiB per padded text

// Waits until the client gives up (closes) or a minute has passed.
void hold_silent(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    char buf[512];
    for (int i = 0; i < 600; ++i) {
        if (::poll(&p, 1, 100) > 0) {
            if (::recv(fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    }
}

// Common start of every operation: check the token, apply the operation's
// effect on the camera (`apply`, only for an accepted request the camera
// will answer), log with the state, save the raw request, apply the fault
// modes. Returns SOAP_OK to go on with the answer, or the code the
// operation must return.
using Apply = std::function<int(const CameraConfig&)>;
int begin(struct soap* soap, const char* operation, const CameraArgs& args, CameraConfig* out,
          const Apply& apply = Apply(), bool with_state = false,
          CameraAccessRule rule = CameraAccessRule::operation)
{
    CameraConfig config = camera_settings();
    const auto* conn = static_cast<const CameraConnection*>(soap->user);
    const CameraAccess access = camera_access(soap, config, rule, conn ? conn->raw : std::string());
    const bool answers = !config.silent && !config.http500 && !config.garbage;
    int rc = SOAP_OK;
    if (access.accepted && answers && apply)
        rc = apply(config);
    const std::string raw = conn ? camera_save_raw(operation, conn->raw) : std::string();
    camera_log(operation, args, access.token, with_state || apply ? ptz_current_json() : std::string(),
               conn ? conn->port : 0, raw, access.http.log);
    // The request's Security header must not travel back in the answer.
    soap->header = nullptr;
    if (config.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(config.delay_ms));
    if (config.silent) {
        hold_silent(soap->socket);
        return SOAP_STOP;
    }
    if (config.http500) {
        camera_send_all(soap->socket,
                 "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return SOAP_STOP;
    }
    if (config.garbage) {
        std::string body = "<<<\x01\x02 this is not XML &&& <SOAP-ENV:Envelope <> </oops>";
        camera_send_all(soap->socket, "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                               "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body);
        return SOAP_STOP;
    }
    if (!access.http.ok) {
        camera_send_challenge(soap->socket, config, access.http.stale);
        return SOAP_STOP;
    }
    if (config.trickle)
        camera_trickle(soap);
    // Each camera of a fleet gives its own address in its service URLs.
    if (config.fleet > 1)
        config.address = camera_local_address(soap->socket, config.address);
    if (!access.accepted)
        return soap_sender_fault_subcode(soap, "ter:NotAuthorized", "Sender not authorized", nullptr);
    *out = config;
    return rc;
}

// A text of the answer; several megabytes long in the "huge" mode.
char* text(struct soap* soap, const CameraConfig& config, const std::string& value)
{
    if (!config.huge)
        return soap_strdup(soap, value.c_str());
    std::string padded = value + std::string(HUGE_TEXT, 'x');
    return soap_strdup(soap, padded.c_str());
}

std::string service_url(const CameraConfig& config, const char* path)
{
    return "http://" + config.address + ":" + std::to_string(config.port) + path;
}

const char* s(const char* p) { return p ? p : ""; }

// A number of a request as the log keeps it: every digit a 32-bit float
// needs, so that 0.06 computed in float reads -0.0599999987.
std::string f(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

}  // namespace

// ---- Device ------------------------------------------------------------------

int __tds__GetCapabilities(struct soap* soap, struct _tds__GetCapabilities* req,
                           struct _tds__GetCapabilitiesResponse* resp)
{
    std::string categories;
    for (int i = 0; req && i < req->__sizeCategory; ++i)
        categories += (i ? "," : "") + std::string(soap_tt__CapabilityCategory2s(soap, req->Category[i]));
    CameraConfig c;
    if (int rc = begin(soap, "GetCapabilities", {{"Category", categories}}, &c))
        return rc;
    auto* caps = soap_new_tt__Capabilities(soap);
    auto omitted = [&](const char* name) { return c.omit.count(name) != 0; };
    if (!omitted("device")) {
        caps->Device = soap_new_tt__DeviceCapabilities(soap);
        caps->Device->XAddr = text(soap, c, service_url(c, "/onvif/device_service"));
    }
    if (!omitted("events")) {
        caps->Events = soap_new_tt__EventCapabilities(soap);
        caps->Events->XAddr = text(soap, c, service_url(c, "/onvif/event_service"));
    }
    if (!omitted("imaging")) {
        caps->Imaging = soap_new_tt__ImagingCapabilities(soap);
        caps->Imaging->XAddr = text(soap, c, service_url(c, "/onvif/imaging_service"));
    }
    if (!omitted("media")) {
        caps->Media = soap_new_tt__MediaCapabilities(soap);
        caps->Media->XAddr = text(soap, c, service_url(c, "/onvif/media_service"));
    }
    if (!omitted("ptz")) {
        caps->PTZ = soap_new_tt__PTZCapabilities(soap);
        caps->PTZ->XAddr = text(soap, c, service_url(c, "/onvif/ptz_service"));
    }
    if (!omitted("extension")) {
        caps->Extension = soap_new_tt__CapabilitiesExtension(soap);
        caps->Extension->DeviceIO = soap_new_tt__DeviceIOCapabilities(soap);
        caps->Extension->DeviceIO->XAddr = text(soap, c, service_url(c, "/onvif/deviceio_service"));
    }
    resp->Capabilities = caps;
    return SOAP_OK;
}

int __tds__GetDeviceInformation(struct soap* soap, struct _tds__GetDeviceInformation*,
                                struct _tds__GetDeviceInformationResponse* resp)
{
    CameraConfig c;
    if (int rc = begin(soap, "GetDeviceInformation", {}, &c))
        return rc;
    resp->Manufacturer = text(soap, c, c.manufacturer);
    resp->Model = text(soap, c, c.model);
    resp->FirmwareVersion = text(soap, c, c.firmware);
    resp->SerialNumber = text(soap, c, c.serial);
    resp->HardwareId = text(soap, c, c.hardware);
    return SOAP_OK;
}

// ---- Media -------------------------------------------------------------------

namespace {

// The profile's video source and a 1080p H.264 stream, as a real camera
// lists them (general clients choose their profile by these).
void add_stream_configurations(struct soap* soap, const CameraConfig& c, struct tt__Profile* profile)
{
    auto* source = soap_new_tt__VideoSourceConfiguration(soap);
    source->token = soap_strdup(soap, "VideoSourceConfig_1");
    source->Name = soap_strdup(soap, "VideoSourceConfig");
    source->UseCount = 1;
    source->SourceToken = text(soap, c, c.video_token);
    source->Bounds.width = 1920;
    source->Bounds.height = 1080;
    profile->VideoSourceConfiguration = source;
    auto* encoder = soap_new_tt__VideoEncoderConfiguration(soap);
    encoder->token = soap_strdup(soap, "VideoEncoderConfig_1");
    encoder->Name = soap_strdup(soap, "VideoEncoderConfig");
    encoder->UseCount = 1;
    encoder->Encoding = soap_strdup(soap, "H264");
    encoder->Resolution.Width = 1920;
    encoder->Resolution.Height = 1080;
    encoder->Quality = 5.0f;
    encoder->Multicast.Address.Type = soap_strdup(soap, "IPv4");
    encoder->Multicast.Address.IPv4Address = soap_strdup(soap, "0.0.0.0");
    encoder->SessionTimeout = soap_strdup(soap, "PT60S");
    profile->VideoEncoderConfiguration = encoder;
}

}  // namespace

// Open to anyone unless time-auth is set; the camera's own clock, its
// offset included.
int __tds__GetSystemDateAndTime(struct soap* soap, struct _tds__GetSystemDateAndTime*,
                                struct _tds__GetSystemDateAndTimeResponse* resp)
{
    CameraConfig c;
    if (int rc = begin(soap, "GetSystemDateAndTime", {}, &c, Apply(), false, CameraAccessRule::clock))
        return rc;
    camera_clock_answer(soap, c, static_cast<long>(std::time(nullptr)) + c.clock_offset, resp);
    return SOAP_OK;
}

int __trt__GetProfiles(struct soap* soap, struct _trt__GetProfiles*, struct _trt__GetProfilesResponse* resp)
{
    CameraConfig c;
    if (int rc = begin(soap, "GetProfiles", {}, &c))
        return rc;
    if (!c.profile_token.empty()) {
        resp->__sizeProfiles = 1;
        resp->Profiles = soap_new_tt__Profile(soap);
        resp->Profiles->token = text(soap, c, c.profile_token);
        resp->Profiles->Name = soap_strdup(soap, "MainStream");
        if (!c.video_token.empty())
            add_stream_configurations(soap, c, resp->Profiles);
    }
    return SOAP_OK;
}

int __trt__GetVideoSources(struct soap* soap, struct _trt__GetVideoSources*,
                           struct _trt__GetVideoSourcesResponse* resp)
{
    CameraConfig c;
    if (int rc = begin(soap, "GetVideoSources", {}, &c))
        return rc;
    if (c.video_token.empty())
        return SOAP_OK;
    auto* source = soap_new_tt__VideoSource(soap);
    source->token = text(soap, c, c.video_token);
    source->Framerate = 25.0f;
    source->Resolution = soap_new_tt__VideoResolution(soap);
    source->Resolution->Width = 1920;
    source->Resolution->Height = 1080;
    source->Imaging = soap_new_tt__ImagingSettings(soap);
    tt__Exposure* exposure = soap_new_tt__Exposure(soap);
    source->Imaging->Exposure = exposure;
    exposure->Mode = tt__ExposureMode__AUTO;
    exposure->Priority = soap_new_tt__ExposurePriority(soap);
    *exposure->Priority = tt__ExposurePriority__FrameRate;
    exposure->Window = soap_new_tt__Rectangle(soap);
    exposure->Window->bottom = exposure->Window->right = 1.0f;
    exposure->Window->top = exposure->Window->left = 0.0f;
    auto value = [soap](float v) {
        float* p = soap_new_float(soap);
        *p = v;
        return p;
    };
    exposure->MinExposureTime = value(10.0f);
    exposure->MaxExposureTime = value(40000.0f);
    exposure->MinGain = value(0.0f);
    exposure->MaxGain = value(100.0f);
    exposure->ExposureTime = value(20000.0f);
    exposure->Gain = value(0.0f);
    source->Imaging->Exposure->MinIris = c.min_iris;
    source->Imaging->Exposure->MaxIris = c.max_iris;
    source->Imaging->Exposure->Iris =
        ptz_with([](PtzState& st, double) { return static_cast<float>(st.iris); });
    if (c.white_balance) {
        source->Imaging->WhiteBalance = soap_new_tt__WhiteBalance(soap);
        source->Imaging->WhiteBalance->CrGain = 128.0f;
        source->Imaging->WhiteBalance->CbGain = 64.0f;
    }
    resp->__sizeVideoSources = 1;
    resp->VideoSources = source;
    return SOAP_OK;
}

// ---- PTZ ---------------------------------------------------------------------

namespace {

int fault(struct soap* soap, const char* subcode, const char* reason)
{
    return soap_sender_fault_subcode(soap, subcode, reason, nullptr);
}

constexpr std::size_t kMaxToken = 64;  // tt:ReferenceToken and tt:Name

int check_profile(struct soap* soap, const CameraConfig& c, const char* token)
{
    if (c.profile_token.empty() || c.profile_token != s(token))
        return fault(soap, "ter:NoProfile", "No such profile");
    return SOAP_OK;
}

int check_source(struct soap* soap, const CameraConfig& c, const char* token)
{
    if (c.video_token.empty() || c.video_token != s(token))
        return fault(soap, "ter:NoSource", "No such video source");
    return SOAP_OK;
}

const char* tour_operation(enum tt__PTZPresetTourOperation op)
{
    switch (op) {
    case tt__PTZPresetTourOperation__Start: return "Start";
    case tt__PTZPresetTourOperation__Stop: return "Stop";
    case tt__PTZPresetTourOperation__Pause: return "Pause";
    default: return "Extended";
    }
}

struct tt__FloatRange* range(struct soap* soap, float lo, float hi)
{
    auto* r = soap_new_tt__FloatRange(soap);
    r->Min = lo;
    r->Max = hi;
    return r;
}

}  // namespace

int __tptz__ContinuousMove(struct soap* soap, struct _tptz__ContinuousMove* req, struct _tptz__ContinuousMoveResponse*)
{
    CameraArgs args = {{"ProfileToken", s(req->ProfileToken)}};
    const tt__PTZSpeed* v = req->Velocity;
    if (v && v->PanTilt) {
        args.push_back({"PanTilt.x", f(v->PanTilt->x)});
        args.push_back({"PanTilt.y", f(v->PanTilt->y)});
    }
    if (v && v->Zoom)
        args.push_back({"Zoom.x", f(v->Zoom->x)});
    CameraConfig c;
    return begin(soap, "ContinuousMove", args, &c, [&](const CameraConfig& conf) {
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        if (!v || (!v->PanTilt && !v->Zoom))
            return fault(soap, "ter:InvalidArgVal", "No velocity");
        if ((v->PanTilt && (!std::isfinite(v->PanTilt->x) || !std::isfinite(v->PanTilt->y))) ||
            (v->Zoom && !std::isfinite(v->Zoom->x)))
            return fault(soap, "ter:InvalidVelocity", "Velocity out of range");
        double pan = v->PanTilt ? v->PanTilt->x : 0, tilt = v->PanTilt ? v->PanTilt->y : 0;
        double zoom = v->Zoom ? v->Zoom->x : 0;
        ptz_with([&](PtzState& st, double now) {
            ptz_move(st, now, v->PanTilt ? &pan : nullptr, v->PanTilt ? &tilt : nullptr,
                     v->Zoom ? &zoom : nullptr);
            return 0;
        });
        return SOAP_OK;
    });
}

int __tptz__Stop(struct soap* soap, struct _tptz__Stop* req, struct _tptz__StopResponse*)
{
    CameraArgs args = {{"ProfileToken", s(req->ProfileToken)}};
    if (req->PanTilt)
        args.push_back({"PanTilt", *req->PanTilt ? "true" : "false"});
    if (req->Zoom)
        args.push_back({"Zoom", *req->Zoom ? "true" : "false"});
    CameraConfig c;
    return begin(soap, "Stop", args, &c, [&](const CameraConfig& conf) {
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        // Either flag left out stops its movement too.
        const bool pan_tilt = !req->PanTilt || *req->PanTilt;
        const bool zoom = !req->Zoom || *req->Zoom;
        ptz_with([&](PtzState& st, double now) {
            ptz_stop(st, now, pan_tilt, zoom);
            return 0;
        });
        return SOAP_OK;
    });
}

int __tptz__SetPreset(struct soap* soap, struct _tptz__SetPreset* req, struct _tptz__SetPresetResponse* resp)
{
    CameraArgs args = {{"ProfileToken", s(req->ProfileToken)}, {"PresetToken", s(req->PresetToken)}};
    if (req->PresetName)
        args.push_back({"PresetName", req->PresetName});
    CameraConfig c;
    return begin(soap, "SetPreset", args, &c, [&](const CameraConfig& conf) {
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        const std::string token = s(req->PresetToken), name = s(req->PresetName);
        if (token.size() > kMaxToken || name.size() > kMaxToken)
            return fault(soap, "ter:InvalidArgVal", "Preset token or name too long");
        std::string stored = ptz_with([&](PtzState& st, double now) {
            return ptz_set_preset(st, now, token, name, static_cast<std::size_t>(conf.max_presets));
        });
        if (stored.empty())
            return fault(soap, "ter:TooManyPresets", "Maximum number of presets reached");
        resp->PresetToken = soap_strdup(soap, stored.c_str());
        return SOAP_OK;
    });
}

int __tptz__GotoPreset(struct soap* soap, struct _tptz__GotoPreset* req, struct _tptz__GotoPresetResponse*)
{
    CameraConfig c;
    return begin(soap, "GotoPreset", {{"ProfileToken", s(req->ProfileToken)}, {"PresetToken", s(req->PresetToken)}},
                 &c, [&](const CameraConfig& conf) {
                     if (int rc = check_profile(soap, conf, req->ProfileToken))
                         return rc;
                     bool found = ptz_with(
                         [&](PtzState& st, double now) { return ptz_goto_preset(st, now, s(req->PresetToken)); });
                     return found ? SOAP_OK : fault(soap, "ter:NoToken", "No such preset");
                 });
}

int __tptz__GetPresets(struct soap* soap, struct _tptz__GetPresets* req, struct _tptz__GetPresetsResponse* resp)
{
    CameraConfig c;
    return begin(soap, "GetPresets", {{"ProfileToken", s(req->ProfileToken)}}, &c, [&](const CameraConfig& conf) {
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        std::vector<PtzPreset> presets = ptz_with([](PtzState& st, double) { return st.presets; });
        if (presets.empty())
            return SOAP_OK;
        resp->__sizePreset = static_cast<int>(presets.size());
        resp->Preset = soap_new_tt__PTZPreset(soap, resp->__sizePreset);
        for (std::size_t i = 0; i < presets.size(); ++i) {
            tt__PTZPreset& p = resp->Preset[i];
            p.token = soap_strdup(soap, presets[i].token.c_str());
            p.Name = soap_strdup(soap, presets[i].name.c_str());
            p.PTZPosition = soap_new_tt__PTZVector(soap);
            p.PTZPosition->PanTilt = soap_new_tt__Vector2D(soap);
            p.PTZPosition->PanTilt->x = static_cast<float>(presets[i].at.pan);
            p.PTZPosition->PanTilt->y = static_cast<float>(presets[i].at.tilt);
            p.PTZPosition->Zoom = soap_new_tt__Vector1D(soap);
            p.PTZPosition->Zoom->x = static_cast<float>(presets[i].at.zoom);
        }
        return SOAP_OK;
    }, true);
}

int __tptz__GetPresetTours(struct soap* soap, struct _tptz__GetPresetTours* req, struct _tptz__GetPresetToursResponse* resp)
{
    CameraConfig c;
    return begin(soap, "GetPresetTours", {{"ProfileToken", s(req->ProfileToken)}}, &c, [&](const CameraConfig& conf) {
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        std::string running;
        bool paused = false;
        std::vector<PtzTour> tours = ptz_with([&](PtzState& st, double) {
            running = st.tour;
            paused = st.tour_paused;
            return st.tours;
        });
        if (tours.empty())
            return SOAP_OK;
        resp->__sizePresetTour = static_cast<int>(tours.size());
        resp->PresetTour = soap_new_tt__PresetTour(soap, resp->__sizePresetTour);
        for (std::size_t i = 0; i < tours.size(); ++i) {
            tt__PresetTour& t = resp->PresetTour[i];
            t.token = soap_strdup(soap, tours[i].token.c_str());
            if (!tours[i].name.empty())
                t.Name = soap_strdup(soap, tours[i].name.c_str());
            t.Status = soap_new_tt__PTZPresetTourStatus(soap);
            t.Status->State = running != tours[i].token ? tt__PTZPresetTourState__Idle
                              : paused                  ? tt__PTZPresetTourState__Paused
                                                        : tt__PTZPresetTourState__Touring;
            t.AutoStart = false;
            t.StartingCondition = soap_new_tt__PTZPresetTourStartingCondition(soap);
            const auto& spots = tours[i].spots;
            if (spots.empty())
                continue;
            t.__sizeTourSpot = static_cast<int>(spots.size());
            t.TourSpot = soap_new_tt__PTZPresetTourSpot(soap, t.__sizeTourSpot);
            for (std::size_t j = 0; j < spots.size(); ++j) {
                // A preset detail holds one of its choices: a spot that names
                // no preset is the home position.
                tt__PTZPresetTourPresetDetail* detail = soap_new_tt__PTZPresetTourPresetDetail(soap);
                t.TourSpot[j].PresetDetail = detail;
                if (!spots[j].preset.empty())
                    detail->PresetToken = soap_strdup(soap, spots[j].preset.c_str());
                else if ((detail->Home = soap_new_xsd__boolean(soap)))
                    *detail->Home = true;
                if (!spots[j].stay.empty())
                    t.TourSpot[j].StayTime = soap_strdup(soap, spots[j].stay.c_str());
            }
        }
        return SOAP_OK;
    }, true);
}

int __tptz__CreatePresetTour(struct soap* soap, struct _tptz__CreatePresetTour* req, struct _tptz__CreatePresetTourResponse* resp)
{
    CameraConfig c;
    return begin(soap, "CreatePresetTour", {{"ProfileToken", s(req->ProfileToken)}}, &c, [&](const CameraConfig& conf) {
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        std::string token = ptz_with([&](PtzState& st, double) {
            return st.tours.size() < static_cast<std::size_t>(conf.max_tours) ? ptz_create_tour(st, conf.tour_suffix)
                                                                                : std::string();
        });
        if (token.empty())
            return fault(soap, "ter:TooManyPresetTours", "Maximum number of preset tours reached");
        resp->PresetTourToken = soap_strdup(soap, token.c_str());
        return SOAP_OK;
    });
}

int __tptz__ModifyPresetTour(struct soap* soap, struct _tptz__ModifyPresetTour* req, struct _tptz__ModifyPresetTourResponse*)
{
    const tt__PresetTour* tour = req->PresetTour;
    CameraArgs args = {{"ProfileToken", s(req->ProfileToken)}, {"PresetTour", tour ? s(tour->token) : ""}};
    if (tour) {
        for (int i = 0; i < tour->__sizeTourSpot && tour->TourSpot; ++i) {
            const tt__PTZPresetTourSpot& spot = tour->TourSpot[i];
            const std::string key = "TourSpot." + std::to_string(i);
            args.push_back({key + ".PresetToken", spot.PresetDetail ? s(spot.PresetDetail->PresetToken) : ""});
            args.push_back({key + ".StayTime", s(spot.StayTime)});
        }
    }
    CameraConfig c;
    return begin(soap, "ModifyPresetTour", args, &c, [&](const CameraConfig& conf) {
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        if (!tour || !tour->token)
            return fault(soap, "ter:NoToken", "No such preset tour");
        if ((tour->Name && std::strlen(tour->Name) > kMaxToken) || tour->__sizeTourSpot > 256)
            return fault(soap, "ter:InvalidArgVal", "Preset tour name or spots out of range");
        bool found = ptz_with([&](PtzState& st, double) {
            PtzTour* t = ptz_find_tour(st, tour->token);
            if (!t)
                return false;
            if (tour->Name)
                t->name = tour->Name;
            t->spots.clear();
            for (int i = 0; i < tour->__sizeTourSpot && tour->TourSpot; ++i) {
                const tt__PTZPresetTourSpot& spot = tour->TourSpot[i];
                t->spots.push_back({spot.PresetDetail ? s(spot.PresetDetail->PresetToken) : "", s(spot.StayTime)});
            }
            return true;
        });
        return found ? SOAP_OK : fault(soap, "ter:NoToken", "No such preset tour");
    });
}

int __tptz__OperatePresetTour(struct soap* soap, struct _tptz__OperatePresetTour* req, struct _tptz__OperatePresetTourResponse*)
{
    const char* operation = tour_operation(req->Operation);
    CameraConfig c;
    return begin(soap, "OperatePresetTour",
                 {{"ProfileToken", s(req->ProfileToken)}, {"PresetTourToken", s(req->PresetTourToken)},
                  {"Operation", operation}},
                 &c, [&](const CameraConfig& conf) {
                     if (int rc = check_profile(soap, conf, req->ProfileToken))
                         return rc;
                     if (std::strcmp(operation, "Extended") == 0)
                         return fault(soap, "ter:ActionNotSupported", "Operation not supported");
                     bool found = ptz_with([&](PtzState& st, double) {
                         return ptz_operate_tour(st, s(req->PresetTourToken), operation);
                     });
                     return found ? SOAP_OK : fault(soap, "ter:NoToken", "No such preset tour");
                 });
}

int __tptz__GetNodes(struct soap* soap, struct _tptz__GetNodes*, struct _tptz__GetNodesResponse* resp)
{
    CameraConfig c;
    return begin(soap, "GetNodes", {}, &c, [&](const CameraConfig& conf) {
        if (conf.nodes == CameraConfig::Nodes::fail)
            return fault(soap, "ter:ActionNotSupported", "PTZ node query not supported");
        resp->__sizePTZNode = 1;
        resp->PTZNode = soap_new_tt__PTZNode(soap);
        tt__PTZNode* node = resp->PTZNode;
        node->token = soap_strdup(soap, "PTZNode_1");
        node->Name = soap_strdup(soap, "PTZNode_1");
        node->MaximumNumberOfPresets = conf.max_presets;
        node->HomeSupported = false;
        node->SupportedPTZSpaces = soap_new_tt__PTZSpaces(soap);
        tt__PTZSpaces* spaces = node->SupportedPTZSpaces;
        if (conf.nodes == CameraConfig::Nodes::range) {
            spaces->__sizeContinuousPanTiltVelocitySpace = 1;
            spaces->ContinuousPanTiltVelocitySpace = soap_new_tt__Space2DDescription(soap);
            spaces->ContinuousPanTiltVelocitySpace->URI =
                soap_strdup(soap, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace");
            spaces->ContinuousPanTiltVelocitySpace->XRange = range(soap, conf.node_x_min, conf.node_x_max);
            spaces->ContinuousPanTiltVelocitySpace->YRange = range(soap, conf.node_y_min, conf.node_y_max);
        }
        spaces->__sizeContinuousZoomVelocitySpace = 1;
        spaces->ContinuousZoomVelocitySpace = soap_new_tt__Space1DDescription(soap);
        spaces->ContinuousZoomVelocitySpace->URI =
            soap_strdup(soap, "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace");
        spaces->ContinuousZoomVelocitySpace->XRange = range(soap, -1, 1);
        return SOAP_OK;
    }, true);
}

// ---- Imaging -----------------------------------------------------------------

int __timg__SetImagingSettings(struct soap* soap, struct _timg__SetImagingSettings* req,
                               struct _timg__SetImagingSettingsResponse*)
{
    const tt__Exposure20* e = req->ImagingSettings ? req->ImagingSettings->Exposure : nullptr;
    CameraArgs args = {{"VideoSourceToken", s(req->VideoSourceToken)}};
    if (e) {
        args.push_back({"Exposure.Mode", soap_tt__ExposureMode2s(soap, e->Mode)});
        if (e->MinIris)
            args.push_back({"Exposure.MinIris", f(*e->MinIris)});
        if (e->MaxIris)
            args.push_back({"Exposure.MaxIris", f(*e->MaxIris)});
        if (e->Iris)
            args.push_back({"Exposure.Iris", f(*e->Iris)});
    }
    CameraConfig c;
    return begin(soap, "SetImagingSettings", args, &c, [&](const CameraConfig& conf) {
        if (int rc = check_source(soap, conf, req->VideoSourceToken))
            return rc;
        if (!e || !e->Iris)
            return SOAP_OK;
        // The limits may be reported either way round (an inverted range).
        const float iris = *e->Iris;
        const float lo = std::min(conf.min_iris, conf.max_iris), hi = std::max(conf.min_iris, conf.max_iris);
        if (!std::isfinite(iris) || iris < lo || iris > hi)
            return fault(soap, "ter:SettingsInvalid", "Iris outside the limits of the video source");
        ptz_with([iris](PtzState& st, double) {
            st.iris = iris;
            return 0;
        });
        return SOAP_OK;
    });
}

int __timg__Move(struct soap* soap, struct _timg__Move* req, struct _timg__MoveResponse*)
{
    const tt__ContinuousFocus* cont = req->Focus ? req->Focus->Continuous : nullptr;
    CameraArgs args = {{"VideoSourceToken", s(req->VideoSourceToken)}};
    if (cont)
        args.push_back({"Focus.Continuous.Speed", f(cont->Speed)});
    CameraConfig c;
    return begin(soap, "Move", args, &c, [&](const CameraConfig& conf) {
        if (int rc = check_source(soap, conf, req->VideoSourceToken))
            return rc;
        if (!cont || !std::isfinite(cont->Speed))
            return fault(soap, "ter:InvalidArgVal", "Only a continuous focus move is supported");
        const double speed = cont->Speed;
        ptz_with([speed](PtzState& st, double now) {
            ptz_focus_move(st, now, speed);
            return 0;
        });
        return SOAP_OK;
    });
}

int __timg__Stop(struct soap* soap, struct _timg__Stop* req, struct _timg__StopResponse*)
{
    CameraConfig c;
    return begin(soap, "ImagingStop", {{"VideoSourceToken", s(req->VideoSourceToken)}}, &c,
                 [&](const CameraConfig& conf) {
                     if (int rc = check_source(soap, conf, req->VideoSourceToken))
                         return rc;
                     ptz_with([](PtzState& st, double now) {
                         ptz_focus_move(st, now, 0);
                         return 0;
                     });
                     return SOAP_OK;
                 });
}

// ---- Vendor extension ------------------------------------------------------------

namespace {

// The extension lives at its own path (on every port the camera listens on,
// so also on port 80 whatever the ONVIF port); elsewhere it is refused.
constexpr const char* kExtensionPath = "/onvif/onvif_ext";
constexpr const char* kNoTokenPattern = "-";  // a listed pattern without a token

int check_extension_path(struct soap* soap)
{
    if (std::strcmp(s(soap->path), kExtensionPath) != 0)
        return fault(soap, "ter:ActionNotSupported", "The PTZ extension is served at /onvif/onvif_ext");
    return SOAP_OK;
}

int pattern_operation(struct soap* soap, const char* operation, const char* token)
{
    CameraConfig c;
    return begin(soap, operation, {{"PatternToken", s(token)}}, &c, [&](const CameraConfig& conf) {
        if (int rc = check_extension_path(soap))
            return rc;
        if (std::strcmp(s(token), kNoTokenPattern) == 0 ||
            std::find(conf.patterns.begin(), conf.patterns.end(), s(token)) == conf.patterns.end())
            return fault(soap, "ter:NoToken", "No such pattern");
        ptz_with([&](PtzState& st, double) {
            ptz_pattern(st, s(token), operation);
            return 0;
        });
        return SOAP_OK;
    });
}

}  // namespace

int __ns2__GetPatterns(struct soap* soap, struct _ns2__GetPatterns* req, struct _ns2__GetPatternsResponse* resp)
{
    CameraConfig c;
    return begin(soap, "GetPatterns", {{"ProfileToken", s(req->ProfileToken)}}, &c, [&](const CameraConfig& conf) {
        if (int rc = check_extension_path(soap))
            return rc;
        if (int rc = check_profile(soap, conf, req->ProfileToken))
            return rc;
        if (conf.patterns.empty())
            return SOAP_OK;
        resp->__sizePattern = static_cast<int>(conf.patterns.size());
        resp->Pattern = soap_new_ns3__Pattern(soap, resp->__sizePattern);
        for (std::size_t i = 0; i < conf.patterns.size(); ++i)
            if (conf.patterns[i] != kNoTokenPattern)
                resp->Pattern[i].token = soap_strdup(soap, conf.patterns[i].c_str());
        return SOAP_OK;
    }, true);
}
int __ns2__StartRecordPattern(struct soap* soap, struct _ns2__StartRecordPattern* req,
                              struct _ns2__StartRecordPatternResponse*)
{
    return pattern_operation(soap, "StartRecordPattern", req->PatternToken);
}
int __ns2__StopRecordPattern(struct soap* soap, struct _ns2__StopRecordPattern* req,
                             struct _ns2__StopRecordPatternResponse*)
{
    return pattern_operation(soap, "StopRecordPattern", req->PatternToken);
}
int __ns2__RunPattern(struct soap* soap, struct _ns2__RunPattern* req, struct _ns2__RunPatternResponse*)
{
    return pattern_operation(soap, "RunPattern", req->PatternToken);
}

// ---- WS-Discovery messages arriving over HTTP (not served) ------------------------

int __wsdd__Hello(struct soap*, struct wsdd__HelloType*) { return SOAP_OK; }
int __wsdd__Bye(struct soap*, struct wsdd__ByeType*) { return SOAP_OK; }
int __wsdd__ProbeMatches(struct soap*, struct wsdd__ProbeMatchesType*) { return SOAP_OK; }
int __wsdd__Resolve(struct soap*, struct wsdd__ResolveType*) { return SOAP_OK; }
int __wsdd__ResolveMatches(struct soap*, struct wsdd__ResolveMatchesType*) { return SOAP_OK; }
int SOAP_ENV__Fault(struct soap*, char*, char*, char*, struct SOAP_ENV__Detail*, struct SOAP_ENV__Code*,
                    struct SOAP_ENV__Reason*, char*, char*, struct SOAP_ENV__Detail*)
{
    return SOAP_OK;
}
