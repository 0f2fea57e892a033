// Why a camera request failed, in words a technician can act on. The
// screens only tell a password error, a time-out and any other error apart;
// the log says which of these it was.
#pragma once

#include <cstddef>

#include "config/system_para.h"

enum class OnvifFailureKind {
    none,
    no_answer,         // connection refused, timed out, or no answer on it
    not_onvif,         // an HTTP status other than a SOAP answer, or not SOAP
    password_refused,  // the token (or the HTTP Digest answer) was refused
    clock_off,         // refused although the camera's clock offset was corrected for
    digest_required,   // HTTP authentication the keyboard did not give
    fault,             // another fault of the camera
    other,             // any other communication error
};

struct OnvifFailure {
    OnvifFailureKind kind = OnvifFailureKind::none;
    int code = 0;             // the engine's code
    int errnum = 0;           // the system's error number of a connection failure
    bool clock_known = false; // the camera's clock was read
    long clock_offset = 0;    // camera minus keyboard, seconds
    bool over_digest = false; // refused over HTTP Digest
    char offered[24] = {};    // HTTP authentication the camera offered instead ("Basic")
    char fault[64] = {};      // the camera's fault subcode or text
};

// The failure of the last camera request made on this thread (a request
// that succeeded leaves kind none).
const OnvifFailure& onvif_last_failure();
void onvif_set_last_failure(const OnvifFailure& failure);

// The line for `failure` of the camera `label` ("192.168.1.20:8080"):
// "camera 192.168.1.20:8080: no answer at the address (connection refused)".
void onvif_failure_text(const OnvifFailure& failure, const char* label, char* out, std::size_t size);
// "ADDR:PORT" of a camera record (ADDR alone for port 0).
void onvif_camera_label(const CameraEntry* camera, char* out, std::size_t size);
// Prints the line of the last failure on this thread for `camera`.
void onvif_print_failure(const CameraEntry* camera);
// Prints "camera ADDR:PORT: TEXT" (a fact about a camera that answered).
void onvif_print_camera_note(const CameraEntry* camera, const char* text);
