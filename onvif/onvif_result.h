// What a camera request's result means to the operator. Requests return the
// SOAP engine's code (0 on success), which the logs print as a number; the
// screens only need to know which of a few kinds of failure it was.
#pragma once

constexpr int ONVIF_OK = 0;

enum class OnvifResult {
    ok,            // the answer was taken
    auth_refused,  // the camera answered with a fault or HTTP 401: user name or password
    unreachable,   // no connection, or the connection timed out
    other,         // any other communication error
};

// The kind of the engine code `code` returned by an Onvif* request.
OnvifResult onvif_result(int code);
