// nk-camera-poke: sends one PTZ request to a camera, with the keyboard's
// digest token, for tests and for trying a camera by hand.
//
//   nk-camera-poke ADDRESS PORT USER PASSWORD move PAN TILT
//   nk-camera-poke ADDRESS PORT USER PASSWORD zoom SPEED
//   nk-camera-poke ADDRESS PORT USER PASSWORD stop
//   nk-camera-poke ADDRESS PORT USER PASSWORD set-preset TOKEN
//   nk-camera-poke ADDRESS PORT USER PASSWORD goto-preset TOKEN
//
// The profile is Profile_1 unless NK_PROFILE names another. Prints "ok" or
// the SOAP error; exits 0 on success, 1 on a failed request, 2 on usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "onvif/onvif_context.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: nk-camera-poke ADDRESS PORT USER PASSWORD "
                         "move PAN TILT | zoom SPEED | stop | set-preset TOKEN | goto-preset TOKEN\n");
    return 2;
}

bool number(const char* text, float* out)
{
    char* end = nullptr;
    *out = std::strtof(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
        return usage();
    CameraEntry camera{};
    onvif_copy_text(camera.address, sizeof camera.address, argv[1]);
    camera.port = std::atoi(argv[2]);
    onvif_copy_text(camera.user, sizeof camera.user, argv[3]);
    onvif_copy_text(camera.password, sizeof camera.password, argv[4]);
    const std::string op = argv[5];
    const char* profile = std::getenv("NK_PROFILE") ? std::getenv("NK_PROFILE") : "Profile_1";

    OnvifRequest req(&camera);
    if (!req.soap)
        return 1;
    std::snprintf(req.endpoint, sizeof req.endpoint, "http://%s:%d/onvif/ptz_service", camera.address, camera.port);
    int rc = SOAP_OK;
    if ((op == "move" && argc == 8) || (op == "zoom" && argc == 7)) {
        _tptz__ContinuousMove m{};
        _tptz__ContinuousMoveResponse r{};
        m.ProfileToken = req.token(profile);
        m.Velocity = soap_new_tt__PTZSpeed(req.soap);
        float x = 0, y = 0;
        if (!number(argv[6], &x) || (op == "move" && !number(argv[7], &y)))
            return usage();
        if (op == "move") {
            m.Velocity->PanTilt = soap_new_tt__Vector2D(req.soap);
            m.Velocity->PanTilt->x = x;
            m.Velocity->PanTilt->y = y;
        } else {
            m.Velocity->Zoom = soap_new_tt__Vector1D(req.soap);
            m.Velocity->Zoom->x = x;
        }
        rc = soap_call___tptz__ContinuousMove(req.soap, req.endpoint, nullptr, &m, &r);
    } else if (op == "stop" && argc == 6) {
        _tptz__Stop s{};
        _tptz__StopResponse r{};
        s.ProfileToken = req.token(profile);
        rc = soap_call___tptz__Stop(req.soap, req.endpoint, nullptr, &s, &r);
    } else if (op == "set-preset" && argc == 7) {
        _tptz__SetPreset s{};
        _tptz__SetPresetResponse r{};
        s.ProfileToken = req.token(profile);
        s.PresetToken = req.token(argv[6]);
        rc = soap_call___tptz__SetPreset(req.soap, req.endpoint, nullptr, &s, &r);
    } else if (op == "goto-preset" && argc == 7) {
        _tptz__GotoPreset g{};
        _tptz__GotoPresetResponse r{};
        g.ProfileToken = req.token(profile);
        g.PresetToken = req.token(argv[6]);
        rc = soap_call___tptz__GotoPreset(req.soap, req.endpoint, nullptr, &g, &r);
    } else {
        return usage();
    }
    if (rc != SOAP_OK) {
        onvif_error_report(req.soap, "nk-camera-poke", __LINE__);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
