// Per-connection data of the camera's HTTP server, reached through
// soap->user: the raw bytes of the request being served and the port it
// came to; answers the camera writes by hand.
#pragma once

#include <string>

#include "sim/camera/camera_config.h"

struct CameraConnection {
    std::string raw;
    int port = 0;  // the listening port the request arrived on
};

struct soap;

// Sends the rest of the connection's answer one byte a second.
void camera_trickle(struct soap* soap);
// The local address of a connection (the address a fleet camera was asked
// at), or `otherwise`.
std::string camera_local_address(int fd, const std::string& otherwise);
// Sends all of `bytes` on the connection's socket (answers written by hand).
bool camera_send_all(int fd, const std::string& bytes);

struct _tds__GetSystemDateAndTimeResponse;
// Fills the GetSystemDateAndTime answer for UTC time `now` (seconds): the
// camera's time zone, its UTC and local time; with utc-is-local the local
// time in the UTC field too.
void camera_clock_answer(struct soap* soap, const CameraConfig& config, long now,
                         struct _tds__GetSystemDateAndTimeResponse* response);

// The HTTP authentication of one request (docs/camera.md, http-auth).
struct CameraHttpAuth {
    bool required = false;  // the camera wants HTTP authentication
    bool ok = false;        // ... and it came (or none was wanted)
    bool stale = false;     // a digest answer to one of its own nonces, too old
    std::string log;        // for the request log: "challenged", "MD5", "refused-response", ...
};
// Checks the Authorization header of the raw request against the camera's
// setting.
CameraHttpAuth camera_check_http_auth(const CameraConfig& config, const std::string& raw);
// The response of an HTTP Digest answer with qop "auth" (RFC 7616 3.4.1):
// KD(H(user:realm:password), nonce:nc:cnonce:qop:H(method:uri)), in lower-case
// hexadecimal; `algorithm` "MD5" or "SHA-256".
std::string camera_digest_response(const std::string& algorithm, const std::string& user, const std::string& realm,
                                   const std::string& password, const std::string& method, const std::string& uri,
                                   const std::string& nonce, const std::string& nc, const std::string& cnonce,
                                   const std::string& qop);
// Answers 401 with the camera's challenge (a fresh nonce; stale=true for
// an answer to an old one).
bool camera_send_challenge(int fd, const CameraConfig& config, bool stale);
