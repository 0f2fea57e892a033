// One camera request, written once: the skeleton every Onvif* request
// follows. A request names its operation, its URL, its printed lines, what
// it fills in and what it takes from the answer:
//
//   return onvif_call(camera, ONVIF_OPERATION(trt, GetProfiles), XaddrMedia,
//                     {__func__, __LINE__, "Get profiles success !"},
//                     onvif_no_fill, onvif_take_profiles);
#pragma once

#include <cstdio>

#include "onvif/onvif_context.h"

// The generated functions of one operation: its two defaults and its call.
template <typename Request, typename Response>
struct OnvifOperation {
    void (*default_request)(struct soap*, Request*);
    void (*default_response)(struct soap*, Response*);
    int (*call)(struct soap*, const char* endpoint, const char* action, Request*, Response*);
};

// The operation PREFIX:NAME of the generated bindings, for the operations
// whose response element is NAME followed by "Response" (all of ONVIF's).
#define ONVIF_OPERATION(prefix, name)                                                    \
    OnvifOperation<_##prefix##__##name, _##prefix##__##name##Response>                   \
    {                                                                                    \
        soap_default__##prefix##__##name, soap_default__##prefix##__##name##Response,    \
            soap_call___##prefix##__##name                                               \
    }

// Where a request goes: its URL and its SOAP action (nullptr: the one the
// WSDL defines).
struct OnvifTarget {
    OnvifTarget(const char* url, const char* action = nullptr) : url(url), action(action) {}
    const char* url;
    const char* action;
};

// What the request's lines name: the function, a line, and the text of the
// success line ("Get profiles success !"), nullptr when it prints none.
struct OnvifReport {
    const char* func;
    int line;
    const char* success;
};

// For requests with nothing to fill in, and for those whose answer carries
// nothing to take.
inline constexpr auto onvif_no_fill = [](OnvifRequest&, auto&) { return true; };
inline constexpr auto onvif_no_take = [](const auto&) {};

// One exchange of a request on a prepared context: fill, send, take.
// Returns the engine's code; sets req.sent once it sends.
struct OnvifExchange {
    int (*run)(void* self, OnvifRequest& req);
    void* self;
};

template <typename Fn>
OnvifExchange onvif_exchange(Fn& fn)
{
    return {[](void* self, OnvifRequest& req) { return (*static_cast<Fn*>(self))(req); }, &fn};
}

// Runs the exchange on a context signed as the camera wants (see
// onvif/camera_session.h), sends it again when the camera's refusal says
// how to get it accepted (onvif/retry_rule.h), all within the time of one
// request, and then either returns ONVIF_OK or prints the error report of
// the last attempt and returns its code. Every failure is kept for
// onvif_print_failure (onvif/onvif_failure.h).
int onvif_run(const CameraEntry* camera, const OnvifReport& report, OnvifExchange exchange);

// Makes the context with the camera's credentials, copies the URL into the
// request's own storage, fills the defaults, lets `fill(req, request)` set
// the request's fields (false: out of context memory, nothing is sent),
// calls, and then either prints the error report and returns the engine's
// code, or prints the success line, hands the answer to `take(response)`
// and returns ONVIF_OK. The context is released on every path. A camera
// whose clock is off, or that wants HTTP Digest, gets the request again
// (onvif_run).
template <typename Request, typename Response, typename Fill, typename Take>
int onvif_call(const CameraEntry* camera, const OnvifOperation<Request, Response>& op,
               const OnvifTarget& target, const OnvifReport& report, Fill&& fill, Take&& take)
{
    auto exchange = [&](OnvifRequest& req) {
        onvif_copy_text(req.endpoint, sizeof req.endpoint, target.url);
        Request request;
        op.default_request(req.soap, &request);
        if (!fill(req, request))
            return ONVIF_NO_CONTEXT;
        Response response;
        op.default_response(req.soap, &response);
        req.sent = true;
        const int rc = op.call(req.soap, req.endpoint, target.action, &request, &response);
        if (rc != SOAP_OK)
            return rc;
        if (report.success)
            std::printf("[%s][%d] %s\n", report.func, report.line, report.success);
        take(response);
        return ONVIF_OK;
    };
    // No service address (a camera that did not report one): the engine
    // would write the request to standard output and wait on standard
    // input, so nothing is sent.
    if (!target.url || !*target.url) {
        std::printf("[%s][%d] no service address: request not sent\n", report.func, report.line);
        return ONVIF_BAD_RECORD;
    }
    return onvif_run(camera, report, onvif_exchange(exchange));
}
