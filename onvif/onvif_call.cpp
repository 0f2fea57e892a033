// The attempts of one camera request: signed as the camera is known to
// want, and sent again as its refusal says (onvif/retry_rule.h).
#include "onvif/onvif_call.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "onvif/clock_offset.h"
#include "onvif/onvif_failure.h"
#include "onvif/retry_rule.h"

namespace {

long long steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_not_soap(int code)
{
    switch (code) {
    case SOAP_TAG_MISMATCH:
    case SOAP_TYPE:
    case SOAP_SYNTAX_ERROR:
    case SOAP_NO_TAG:
    case SOAP_MUSTUNDERSTAND:
    case SOAP_NAMESPACE:
    case SOAP_NO_METHOD:
    case SOAP_NO_DATA:
    case SOAP_HTTP_ERROR:
    case SOAP_VERSIONMISMATCH:
    case SOAP_UTF_ERROR:
    case SOAP_LEVEL:
    case SOAP_EMPTY:
    case SOAP_END_TAG:
        return true;
    default:
        return false;
    }
}

OnvifFailure classify(int code, struct soap* soap, OnvifRefusal refusal, const OnvifCallState& state,
                      const OnvifHttpChallenge& seen)
{
    OnvifFailure f;
    f.code = code;
    f.errnum = soap->errnum;
    f.clock_known = state.clock_known;
    f.clock_offset = state.clock_seen;
    if (code == SOAP_TCP_ERROR || code == SOAP_EOF) {
        f.kind = OnvifFailureKind::no_answer;
    } else if (code == 401) {
        f.kind = state.fresh_digest ? OnvifFailureKind::password_refused : OnvifFailureKind::digest_required;
        f.over_digest = state.fresh_digest;
        onvif_copy_text(f.offered, sizeof f.offered, seen.other_scheme);
    } else if (refusal == OnvifRefusal::token) {
        f.kind = state.clock_known && !onvif_clock_agrees(state.clock_seen, 0) ? OnvifFailureKind::clock_off
                                                                                : OnvifFailureKind::password_refused;
    } else if (code == SOAP_CLI_FAULT || code == SOAP_SVR_FAULT || code == SOAP_FAULT) {
        f.kind = OnvifFailureKind::fault;
        const char* subcode = soap_fault_subcode(soap);
        onvif_copy_text(f.fault, sizeof f.fault, subcode ? subcode : soap_fault_string(soap));
    } else if ((code >= 100 && code < 600) || is_not_soap(code)) {
        f.kind = OnvifFailureKind::not_onvif;
    } else {
        f.kind = OnvifFailureKind::other;
    }
    return f;
}

// Sets the signing of the next attempt for `step`; prints why it is made.
void prepare(OnvifNextStep step, OnvifCallState& state, const OnvifHttpChallenge& seen, const OnvifReport& report)
{
    switch (step) {
    case OnvifNextStep::answer_digest:
        std::printf("[%s][%d] camera asks for HTTP Digest (401): sending the request again with it\n", report.func,
                    report.line);
        state.signing.digest = true;
        state.signing.challenge = seen.challenge;
        state.signing.digest_count = 0;
        state.fresh_digest = true;
        break;
    case OnvifNextStep::add_wsse:
        std::printf("[%s][%d] camera wants a token for its clock: asking again with one\n", report.func,
                    report.line);
        state.signing.wsse = true;
        state.wsse_added = true;
        break;
    case OnvifNextStep::drop_wsse:
        std::printf("[%s][%d] camera refused the token beside HTTP Digest: sending the request again without it\n",
                    report.func, report.line);
        state.signing.wsse = false;
        state.wsse_dropped = true;
        break;
    case OnvifNextStep::ask_clock:
    case OnvifNextStep::give_up:
        break;
    }
}

// What a call that ended well taught about the camera.
void learn(const CameraEntry* camera, const OnvifCallState& state)
{
    if (state.clock_query || (!state.fresh_digest && !state.wsse_dropped))
        return;
    const OnvifAuthMode mode = state.signing.wsse ? OnvifAuthMode::wsse_digest : OnvifAuthMode::digest;
    onvif_session_learn_auth(camera, mode, state.fresh_digest ? &state.signing.challenge : nullptr,
                             state.signing.digest_count);
}

int run(const CameraEntry* camera, const OnvifReport& report, OnvifExchange exchange, OnvifCallState& state,
        long long deadline_ms, int timeout);

// Reads the camera's clock (GetSystemDateAndTime at its device service)
// within the call's time; true with the offset, camera minus keyboard. The
// query goes without a token, and answers the camera's challenges as the
// call does; a fresh challenge is handed back to the call.
bool ask_clock(const CameraEntry* camera, OnvifCallState& outer, long long deadline_ms, long* offset)
{
    std::printf("camera refused the token: asking for its clock\n");
    OnvifCallState state;
    state.clock_query = true;
    state.signing = outer.signing;
    state.signing.wsse = false;
    state.fresh_digest = outer.fresh_digest;

    char address[sizeof camera->address + 1] = {};
    std::memcpy(address, camera->address, sizeof camera->address);
    char url[256];
    onvif_device_service_url(url, sizeof url, address, camera->port);
    const OnvifReport report{"onvif_ask_clock", __LINE__, "Get system date and time success !"};
    bool known = false;
    auto exchange = [&](OnvifRequest& req) {
        onvif_copy_text(req.endpoint, sizeof req.endpoint, url);
        _tds__GetSystemDateAndTime request;
        soap_default__tds__GetSystemDateAndTime(req.soap, &request);
        _tds__GetSystemDateAndTimeResponse response;
        soap_default__tds__GetSystemDateAndTimeResponse(req.soap, &response);
        req.sent = true;
        const double sent_at = wall_seconds();
        const int rc = soap_call___tds__GetSystemDateAndTime(req.soap, req.endpoint, nullptr, &request, &response);
        if (rc != SOAP_OK)
            return rc;
        const double now = (sent_at + wall_seconds()) / 2;
        std::printf("[%s][%d] %s\n", report.func, report.line, report.success);
        std::int64_t utc = 0;
        known = response.SystemDateAndTime && onvif_camera_utc(*response.SystemDateAndTime, &utc);
        if (known)
            *offset = onvif_clock_offset(utc, now);
        else
            std::printf("camera gave no usable time\n");
        return ONVIF_OK;
    };
    const int timeout = onvif_attempt_timeout(deadline_ms - steady_ms());
    if (timeout < 1)
        return false;
    const int rc = run(camera, report, onvif_exchange(exchange), state, deadline_ms, timeout);
    if (state.fresh_digest) {
        outer.fresh_digest = true;
        outer.signing.digest = true;
        outer.signing.challenge = state.signing.challenge;
    }
    outer.signing.digest_count = state.signing.digest_count;
    return rc == ONVIF_OK && known;
}

int run(const CameraEntry* camera, const OnvifReport& report, OnvifExchange exchange, OnvifCallState& state,
        long long deadline_ms, int timeout)
{
    for (;;) {
        if (state.signing.digest)
            state.signing.digest_count =
                state.fresh_digest ? state.signing.digest_count + 1 : onvif_session_next_digest_count();
        OnvifRequest req(camera, state.signing, timeout);
        if (!req.soap)
            return ONVIF_NO_CONTEXT;
        const int rc = exchange.run(exchange.self, req);
        if (rc == ONVIF_OK) {
            learn(camera, state);
            onvif_set_last_failure(OnvifFailure{});
            return rc;
        }
        if (!req.sent)
            return rc;
        const OnvifRefusal refusal = onvif_refusal(req.soap, rc, req.http.seen);
        OnvifNextStep step = onvif_next_step(state, refusal);
        if (step == OnvifNextStep::ask_clock) {
            state.clock_asked = true;
            long offset = 0;
            bool differs = false;
            if (ask_clock(camera, state, deadline_ms, &offset)) {
                std::printf("camera clock offset: %ld s\n", offset);
                state.clock_known = true;
                state.clock_seen = offset;
                differs = !onvif_clock_agrees(offset, state.signing.clock_offset);
                if (differs)
                    onvif_session_learn_clock(camera, offset);
            }
            if (differs) {
                state.signing.clock_offset = offset;
            } else {
                step = onvif_next_step(state, refusal);
                prepare(step, state, req.http.seen, report);
            }
        } else {
            prepare(step, state, req.http.seen, report);
        }
        timeout = onvif_attempt_timeout(deadline_ms - steady_ms());
        if (step == OnvifNextStep::give_up || timeout < 1) {
            onvif_set_last_failure(classify(rc, req.soap, refusal, state, req.http.seen));
            onvif_error_report(req.soap, report.func, report.line);
            return rc;
        }
        std::fflush(stdout);
    }
}

}  // namespace

int onvif_run(const CameraEntry* camera, const OnvifReport& report, OnvifExchange exchange)
{
    OnvifCallState state;
    state.signing = onvif_session_signing(camera);
    // The first attempt has the whole budget: exactly its own worst case.
    return run(camera, report, exchange, state, steady_ms() + onvif_call_budget_ms(), ONVIF_REQUEST_TIMEOUT);
}
