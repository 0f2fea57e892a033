// The camera's SOAP operations (gSOAP server side of the shared bindings).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"
#include "soapH.h"

namespace {

constexpr std::size_t HUGE_TEXT = 4u << 20;  // 4 MiB per padded text

bool send_all(int fd, const std::string& bytes)
{
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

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

// Common start of every operation: check the token, log, save the raw
// request, apply the fault modes. Returns SOAP_OK to go on with the answer,
// or the code the operation must return.
int begin(struct soap* soap, const char* operation, const CameraArgs& args, CameraConfig* out)
{
    CameraConfig config = camera_settings();
    std::string auth = camera_check_token(soap, config);
    camera_log(operation, args, auth);
    if (auto* conn = static_cast<CameraConnection*>(soap->user))
        camera_save_raw(operation, conn->raw);
    // The request's Security header must not travel back in the answer.
    soap->header = nullptr;
    if (config.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(config.delay_ms));
    if (config.silent) {
        hold_silent(soap->socket);
        return SOAP_STOP;
    }
    if (config.http500) {
        send_all(soap->socket,
                 "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return SOAP_STOP;
    }
    if (config.garbage) {
        std::string body = "<<<\x01\x02 this is not XML &&& <SOAP-ENV:Envelope <> </oops>";
        send_all(soap->socket, "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                               "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body);
        return SOAP_STOP;
    }
    if (auth != "ok")
        return soap_sender_fault_subcode(soap, "ter:NotAuthorized", "Sender not authorized", nullptr);
    *out = config;
    return SOAP_OK;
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

std::string f(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

int not_supported(struct soap* soap)
{
    return soap_sender_fault_subcode(soap, "ter:ActionNotSupported", "Optional action not implemented",
                                     nullptr);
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
    source->Imaging = soap_new_tt__ImagingSettings(soap);
    source->Imaging->Exposure = soap_new_tt__Exposure(soap);
    source->Imaging->Exposure->Mode = tt__ExposureMode__AUTO;
    source->Imaging->Exposure->MinIris = c.min_iris;
    source->Imaging->Exposure->MaxIris = c.max_iris;
    source->Imaging->Exposure->Iris = c.iris;
    if (c.white_balance) {
        source->Imaging->WhiteBalance = soap_new_tt__WhiteBalance(soap);
        source->Imaging->WhiteBalance->CrGain = 128.0f;
        source->Imaging->WhiteBalance->CbGain = 64.0f;
    }
    resp->__sizeVideoSources = 1;
    resp->VideoSources = source;
    return SOAP_OK;
}

// ---- PTZ (logged and refused until the camera models motion) -----------------

#define NK_REFUSED(op, ...)                                   \
    {                                                          \
        CameraConfig c;                                        \
        if (int rc = begin(soap, op, __VA_ARGS__, &c))         \
            return rc;                                         \
        return not_supported(soap);                            \
    }

int __tptz__ContinuousMove(struct soap* soap, struct _tptz__ContinuousMove* req, struct _tptz__ContinuousMoveResponse*)
{
    CameraArgs args = {{"ProfileToken", s(req->ProfileToken)}};
    if (req->Velocity && req->Velocity->PanTilt) {
        args.push_back({"PanTilt.x", f(req->Velocity->PanTilt->x)});
        args.push_back({"PanTilt.y", f(req->Velocity->PanTilt->y)});
    }
    if (req->Velocity && req->Velocity->Zoom)
        args.push_back({"Zoom.x", f(req->Velocity->Zoom->x)});
    NK_REFUSED("ContinuousMove", args)
}
int __tptz__Stop(struct soap* soap, struct _tptz__Stop* req, struct _tptz__StopResponse*)
{
    CameraArgs args = {{"ProfileToken", s(req->ProfileToken)}};
    if (req->PanTilt)
        args.push_back({"PanTilt", *req->PanTilt ? "true" : "false"});
    if (req->Zoom)
        args.push_back({"Zoom", *req->Zoom ? "true" : "false"});
    NK_REFUSED("Stop", args)
}
int __tptz__SetPreset(struct soap* soap, struct _tptz__SetPreset* req, struct _tptz__SetPresetResponse*)
    NK_REFUSED("SetPreset", {{"ProfileToken", s(req->ProfileToken)}, {"PresetToken", s(req->PresetToken)}})
int __tptz__GotoPreset(struct soap* soap, struct _tptz__GotoPreset* req, struct _tptz__GotoPresetResponse*)
    NK_REFUSED("GotoPreset", {{"ProfileToken", s(req->ProfileToken)}, {"PresetToken", s(req->PresetToken)}})
int __tptz__GetPresets(struct soap* soap, struct _tptz__GetPresets* req, struct _tptz__GetPresetsResponse*)
    NK_REFUSED("GetPresets", {{"ProfileToken", s(req->ProfileToken)}})
int __tptz__GetPresetTours(struct soap* soap, struct _tptz__GetPresetTours* req, struct _tptz__GetPresetToursResponse*)
    NK_REFUSED("GetPresetTours", {{"ProfileToken", s(req->ProfileToken)}})
int __tptz__CreatePresetTour(struct soap* soap, struct _tptz__CreatePresetTour* req, struct _tptz__CreatePresetTourResponse*)
    NK_REFUSED("CreatePresetTour", {{"ProfileToken", s(req->ProfileToken)}})
int __tptz__ModifyPresetTour(struct soap* soap, struct _tptz__ModifyPresetTour* req, struct _tptz__ModifyPresetTourResponse*)
    NK_REFUSED("ModifyPresetTour", {{"ProfileToken", s(req->ProfileToken)},
                                    {"PresetTour", req->PresetTour ? s(req->PresetTour->token) : ""}})
int __tptz__OperatePresetTour(struct soap* soap, struct _tptz__OperatePresetTour* req, struct _tptz__OperatePresetTourResponse*)
    NK_REFUSED("OperatePresetTour", {{"ProfileToken", s(req->ProfileToken)},
                                     {"PresetTourToken", s(req->PresetTourToken)},
                                     {"Operation", soap_tt__PTZPresetTourOperation2s(soap, req->Operation)}})
int __tptz__GetNodes(struct soap* soap, struct _tptz__GetNodes*, struct _tptz__GetNodesResponse*)
    NK_REFUSED("GetNodes", {})

// ---- Imaging -----------------------------------------------------------------

int __timg__SetImagingSettings(struct soap* soap, struct _timg__SetImagingSettings* req,
                               struct _timg__SetImagingSettingsResponse*)
    NK_REFUSED("SetImagingSettings", {{"VideoSourceToken", s(req->VideoSourceToken)}})
int __timg__Move(struct soap* soap, struct _timg__Move* req, struct _timg__MoveResponse*)
    NK_REFUSED("Move", {{"VideoSourceToken", s(req->VideoSourceToken)}})
int __timg__Stop(struct soap* soap, struct _timg__Stop* req, struct _timg__StopResponse*)
    NK_REFUSED("ImagingStop", {{"VideoSourceToken", s(req->VideoSourceToken)}})

// ---- Vendor extension ------------------------------------------------------------

int __ns2__GetPatterns(struct soap* soap, struct _ns2__GetPatterns* req, struct _ns2__GetPatternsResponse*)
    NK_REFUSED("GetPatterns", {{"ProfileToken", s(req->ProfileToken)}})
int __ns2__StartRecordPattern(struct soap* soap, struct _ns2__StartRecordPattern* req,
                              struct _ns2__StartRecordPatternResponse*)
    NK_REFUSED("StartRecordPattern", {{"PatternToken", s(req->PatternToken)}})
int __ns2__StopRecordPattern(struct soap* soap, struct _ns2__StopRecordPattern* req,
                             struct _ns2__StopRecordPatternResponse*)
    NK_REFUSED("StopRecordPattern", {{"PatternToken", s(req->PatternToken)}})
int __ns2__RunPattern(struct soap* soap, struct _ns2__RunPattern* req, struct _ns2__RunPatternResponse*)
    NK_REFUSED("RunPattern", {{"PatternToken", s(req->PatternToken)}})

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
