#include "onvif/onvif_result.h"

#include "stdsoap2.h"

static_assert(ONVIF_OK == SOAP_OK, "success is the engine's own 0");

OnvifResult onvif_result(int code)
{
    switch (code) {
    case SOAP_OK:
        return OnvifResult::ok;
    // SOAP_CLI_FAULT for a fault in the SOAP-ENV prefix, SOAP_FAULT for
    // the same fault in any other envelope prefix.
    case SOAP_CLI_FAULT:
    case SOAP_FAULT:
        return OnvifResult::auth_refused;
    // HTTP 401: the camera refused the HTTP authentication it asked for
    // (or asked for one the keyboard does not send).
    case 401:
        return OnvifResult::auth_refused;
    case SOAP_TCP_ERROR:
        return OnvifResult::unreachable;
    default:
        return OnvifResult::other;
    }
}
