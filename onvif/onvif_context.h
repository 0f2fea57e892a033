// The base of every ONVIF request: the SOAP context made for one request
// (onvif_authentication), the credential pair, the per-request record, the
// error report and the request URLs.
#pragma once

#include <cstddef>

#include "config/system_para.h"
#include "onvif/camera_session.h"
#include "onvif/http_digest.h"
#include "onvif/onvif_result.h"
#include "soapH.h"  // generated bindings (build tree)

// Camera requests return 0 (ONVIF_OK) or the SOAP engine's error code;
// onvif_result (onvif/onvif_result.h) tells what kind of failure it was.

// Returned when no SOAP context could be made (nothing was sent).
constexpr int ONVIF_NO_CONTEXT = SOAP_EOM;
// Returned when the record a request is built from cannot be sent (none
// given, a slot outside its table); nothing was sent.
constexpr int ONVIF_BAD_RECORD = SOAP_REQUIRED;

// The closing line of the answers' printouts: 48 asterisks.
constexpr const char* ONVIF_STARS = "************************************************\n";

// Time-outs (seconds) of camera requests and of the discovery probe.
constexpr int ONVIF_REQUEST_TIMEOUT = 5;
constexpr int ONVIF_PROBE_TIMEOUT = 3;
constexpr int ONVIF_DEFAULT_TIMEOUT = 10;  // used for a time-out below 1
// The time-outs bound each wait for the peer; this much more than them is
// the deadline for sending a whole request or receiving a whole answer, so
// that a peer that trickles its bytes cannot hold a request without end.
constexpr int ONVIF_TRANSFER_MARGIN = 1;

// The credential pair of one request, filled from the camera record.
struct OnvifCredentials {
    char user[64];
    char password[32];
};

// Makes a SOAP context for exactly one request. `header` (the caller's) is
// used only when both `to` and `action` are given: it then carries the
// WS-Addressing MessageID, To and Action. With `credentials` a WS-Security
// UsernameToken with a password digest is added. Returns nullptr on failure
// (after printing why). Release the context with onvif_release.
struct soap* onvif_authentication(struct SOAP_ENV__Header* header, const char* to,
                                  const char* action, int timeout,
                                  const OnvifCredentials* credentials);
// Releases a context: its deserialised data, its temporary memory, itself.
void onvif_release(struct soap* soap);

// "[func][line]--->>> soap error: code, faultcode, faultstring".
void onvif_error_report(struct soap* soap, const char* func, int line);

// Copies `src` into `dst` of `size` bytes, truncated and NUL-terminated.
// A null `src` gives an empty text.
void onvif_copy_text(char* dst, std::size_t size, const char* src);

// The device-service URL of a camera: "http://ADDR:PORT/onvif/device_service",
// or without ":PORT" when the port is 0.
void onvif_device_service_url(char* url, std::size_t size, const char* address, int port);
// The vendor extension's URL: "http://ADDR/onvif/onvif_ext" (never a port).
void onvif_extension_url(char* url, std::size_t size, const char* address);

// The context, credentials and URL of one camera request; onvif_call
// (onvif/onvif_call.h) runs the request around it. The destructor releases
// the context. The URL lives in the request's own storage, so requests on
// two threads never share it.
struct OnvifRequest {
    // A request with the UsernameToken at the keyboard's clock and the
    // request time-outs.
    explicit OnvifRequest(const CameraEntry* camera);
    // A request signed as `signing` says (token or none, Created shifted by
    // the camera's clock offset, an HTTP Digest answer), with time-outs of
    // `timeout` seconds.
    OnvifRequest(const CameraEntry* camera, const OnvifSigning& signing, int timeout);
    ~OnvifRequest();
    OnvifRequest(const OnvifRequest&) = delete;
    OnvifRequest& operator=(const OnvifRequest&) = delete;

    // A copy of `text` in a 32-byte buffer owned by the context (longer
    // texts are truncated to 31 characters).
    char* token(const char* text);
    // A copy of `text` of at most `size` - 1 characters in context memory
    // (a whole ProfileBuffer or preset token).
    char* text(const char* text, std::size_t size);
    // A copy of `v` in context memory (optional numbers and flags).
    template <typename T>
    T* value(T v)
    {
        T* p = soap ? static_cast<T*>(soap_malloc(soap, sizeof(T))) : nullptr;
        if (p)
            *p = v;
        return p;
    }

    struct soap* soap = nullptr;
    char endpoint[256] = {};
    OnvifCredentials credentials = {};
    OnvifHttpHooks http;  // the answer's HTTP challenges; no Basic is sent
    bool sent = false;    // the exchange got as far as sending
};

// Adds the UsernameToken with Created at the keyboard's clock plus
// `clock_offset` seconds (the plain token when it is 0). False, after the
// error line, when it cannot be added.
bool onvif_add_token(struct soap* soap, const OnvifCredentials& credentials, long clock_offset);
