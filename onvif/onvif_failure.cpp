#include "onvif/onvif_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

thread_local OnvifFailure g_last_failure;

const char* connection_words(int errnum)
{
    switch (errnum) {
    case ECONNREFUSED:
        return "connection refused";
    case EHOSTUNREACH:
    case ENETUNREACH:
        return "no route to it";
    case 0:
    case ETIMEDOUT:
    case EINPROGRESS:
        return "connection timed out";
    default:
        return std::strerror(errnum);
    }
}

}  // namespace

const OnvifFailure& onvif_last_failure() { return g_last_failure; }

void onvif_set_last_failure(const OnvifFailure& failure) { g_last_failure = failure; }

void onvif_camera_label(const CameraEntry* camera, char* out, std::size_t size)
{
    if (!camera) {
        std::snprintf(out, size, "?");
        return;
    }
    char address[sizeof camera->address + 1] = {};
    std::memcpy(address, camera->address, sizeof camera->address);
    if (camera->port != 0)
        std::snprintf(out, size, "%s:%d", address, camera->port);
    else
        std::snprintf(out, size, "%s", address);
}

void onvif_failure_text(const OnvifFailure& f, const char* label, char* out, std::size_t size)
{
    switch (f.kind) {
    case OnvifFailureKind::none:
        std::snprintf(out, size, "camera %s: no failure", label);
        break;
    case OnvifFailureKind::no_answer:
        if (f.code == 28)
            std::snprintf(out, size, "camera %s: no answer at the address (%s)", label, connection_words(f.errnum));
        else
            std::snprintf(out, size, "camera %s: no answer at the address (it took the connection but sent no answer in time)",
                          label);
        break;
    case OnvifFailureKind::not_onvif:
        if (f.code >= 100 && f.code < 600)
            std::snprintf(out, size, "camera %s: not an ONVIF device (HTTP %d)", label, f.code);
        else
            std::snprintf(out, size, "camera %s: not an ONVIF device (its answer is not SOAP)", label);
        break;
    case OnvifFailureKind::password_refused:
        if (f.over_digest)
            std::snprintf(out, size,
                          "camera %s: HTTP Digest required, and it refused the user name or password over it: check them",
                          label);
        else if (f.clock_known)
            std::snprintf(out, size, "camera %s: password refused (its clock agrees): check the user name and password",
                          label);
        else
            std::snprintf(out, size,
                          "camera %s: password refused (its clock could not be read): check the user name and "
                          "password, and the camera's time",
                          label);
        break;
    case OnvifFailureKind::clock_off:
        std::snprintf(out, size,
                      "camera %s: clock off by %ld s, and the token was refused even with that corrected: check the "
                      "user name and password, and set the camera's time",
                      label, f.clock_offset);
        break;
    case OnvifFailureKind::digest_required:
        std::snprintf(out, size,
                      "camera %s: HTTP Digest required: it asks for HTTP authentication the keyboard does not send "
                      "(%s); set the camera to HTTP Digest or WS-Security",
                      label, f.offered[0] ? f.offered : "no Digest challenge");
        break;
    case OnvifFailureKind::fault:
        std::snprintf(out, size, "camera %s: the camera answered with a fault (%s)", label, f.fault);
        break;
    case OnvifFailureKind::other:
        std::snprintf(out, size, "camera %s: communication error %d", label, f.code);
        break;
    }
}

void onvif_print_failure(const CameraEntry* camera)
{
    char label[40];
    onvif_camera_label(camera, label, sizeof label);
    char line[320];
    onvif_failure_text(g_last_failure, label, line, sizeof line);
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void onvif_print_camera_note(const CameraEntry* camera, const char* text)
{
    char label[40];
    onvif_camera_label(camera, label, sizeof label);
    std::printf("camera %s: %s\n", label, text);
    std::fflush(stdout);
}
