#include "onvif/retry_rule.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "onvif/http_digest.h"
#include "onvif/onvif_context.h"

namespace {

constexpr int HTTP_UNAUTHORIZED = 401;

// The local part of a QName as the engine gives it: "ter:NotAuthorized"
// or, without a prefix for the namespace, "\"http://...\":NotAuthorized".
const char* local_name(const char* qname)
{
    const char* colon = std::strrchr(qname, ':');
    return colon ? colon + 1 : qname;
}

bool is_refusal_name(const char* qname)
{
    if (!qname)
        return false;
    const char* name = local_name(qname);
    return strcasecmp(name, "NotAuthorized") == 0 || strcasecmp(name, "FailedAuthentication") == 0;
}

bool contains_word(const char* text, const char* word)
{
    if (!text)
        return false;
    const std::size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, word, n) == 0)
            return true;
    return false;
}

}  // namespace

bool onvif_token_refused_fault(const char* subcode, const char* code, const char* reason)
{
    return is_refusal_name(subcode) || is_refusal_name(code) || contains_word(reason, "not authorized") ||
           contains_word(reason, "unauthorized") || contains_word(reason, "authentication failed");
}

OnvifRefusal onvif_refusal(struct soap* soap, int code, const OnvifHttpChallenge& seen)
{
    if (code == HTTP_UNAUTHORIZED)
        return seen.digest ? OnvifRefusal::http_digest : OnvifRefusal::http_other;
    if (code != SOAP_CLI_FAULT && code != SOAP_FAULT)
        return OnvifRefusal::none;
    const char** fault_code = soap_faultcode(soap);
    return onvif_token_refused_fault(soap_fault_subcode(soap), fault_code ? *fault_code : nullptr,
                                     soap_fault_string(soap))
               ? OnvifRefusal::token
               : OnvifRefusal::none;
}

OnvifNextStep onvif_next_step(const OnvifCallState& state, OnvifRefusal refusal)
{
    switch (refusal) {
    case OnvifRefusal::http_digest:
        return state.fresh_digest ? OnvifNextStep::give_up : OnvifNextStep::answer_digest;
    case OnvifRefusal::token:
        if (state.clock_query)
            return !state.signing.wsse && !state.wsse_added ? OnvifNextStep::add_wsse : OnvifNextStep::give_up;
        if (state.signing.wsse && !state.clock_asked)
            return OnvifNextStep::ask_clock;
        if (state.signing.wsse && state.signing.digest && !state.wsse_dropped)
            return OnvifNextStep::drop_wsse;
        return OnvifNextStep::give_up;
    case OnvifRefusal::none:
    case OnvifRefusal::http_other:
        break;
    }
    return OnvifNextStep::give_up;
}

long long onvif_call_budget_ms()
{
    return 1000LL * (3 * ONVIF_REQUEST_TIMEOUT + 2 * ONVIF_TRANSFER_MARGIN);
}

int onvif_attempt_timeout(long long remaining_ms)
{
    const long long per_wait = (remaining_ms - 2000LL * ONVIF_TRANSFER_MARGIN) / 3000;
    return static_cast<int>(std::min<long long>(ONVIF_REQUEST_TIMEOUT, std::max<long long>(per_wait, 0)));
}
