// Whether the camera takes a request: its UsernameToken as the wsse
// setting says, and the HTTP authentication of http-auth. The clock query
// is open to anyone unless time-auth is set, as ONVIF has it: a client asks
// for the clock before it can sign a token in the camera's time.
#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"
#include "soapH.h"

namespace {

bool has_token(struct soap* soap) { return soap->header && soap->header->wsse__Security; }

}  // namespace

CameraAccess camera_access(struct soap* soap, const CameraConfig& config, CameraAccessRule rule,
                           const std::string& raw)
{
    CameraAccess access;
    const bool clock = rule == CameraAccessRule::clock;
    const bool http_checked = !clock || config.time_auth;
    if (http_checked)
        access.http = camera_check_http_auth(config, raw);
    else
        access.http.ok = true;
    const bool http_authenticated = access.http.required && access.http.ok;

    if (!has_token(soap)) {
        // No token: enough where HTTP authenticated the request, or for
        // the open clock query.
        access.token = "none";
        access.accepted = http_authenticated || (clock && !config.time_auth) ||
                          config.wsse == CameraConfig::Wsse::ignore;
        if (!access.accepted)
            access.token = "missing";
    } else if (config.wsse == CameraConfig::Wsse::ignore) {
        access.token = "ignored";
        access.accepted = true;
    } else if (config.wsse == CameraConfig::Wsse::refuse_with_digest && http_authenticated) {
        access.token = "with-digest";
        access.accepted = false;
    } else {
        // The clock query's token is not held to the clock window.
        access.token = camera_check_token(soap, config, !clock);
        access.accepted = access.token == "ok" || (clock && !config.time_auth);
    }
    access.accepted = access.accepted && access.http.ok;
    return access;
}
