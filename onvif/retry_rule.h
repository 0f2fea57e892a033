// When a refused camera request is sent again, and how. A healthy camera
// answers the first attempt, so it never sees more than the one request.
//
// - 401 with a Digest challenge: once more with an HTTP Digest answer,
//   keeping the UsernameToken.
// - The token refused (a NotAuthorized fault): the camera's clock is asked
//   for, and the request sent once more with Created in the camera's time
//   when the two clocks differ. A request that carried an accepted HTTP
//   Digest answer and still had its token refused is then sent once without
//   the token (a camera that refuses the two together).
// - The clock query itself goes without a token first, and once with one
//   when the camera wants it.
// - Anything else, 401 without a Digest challenge included (the keyboard
//   never sends HTTP Basic): no second attempt.
#pragma once

#include "onvif/camera_session.h"

struct soap;
struct OnvifHttpChallenge;

// How the camera refused an attempt.
enum class OnvifRefusal {
    none,         // not an authentication refusal (or no refusal at all)
    token,        // a fault saying the token was not accepted
    http_digest,  // HTTP 401 with a Digest challenge the keyboard can answer
    http_other,   // HTTP 401 without one
};

// The refusal of an attempt that ended with the engine code `code`.
OnvifRefusal onvif_refusal(struct soap* soap, int code, const OnvifHttpChallenge& seen);
// Is a fault code or text one of a refused token (NotAuthorized,
// FailedAuthentication, a "not authorized" reason)?
bool onvif_token_refused_fault(const char* subcode, const char* code, const char* reason);

// One call's attempts so far.
struct OnvifCallState {
    OnvifSigning signing;          // of the attempt just made
    bool fresh_digest = false;     // it answered a challenge of this call
    bool clock_asked = false;
    bool clock_known = false;      // the camera's clock was read in this call
    long clock_seen = 0;           // ... and its offset
    bool wsse_dropped = false;
    bool wsse_added = false;
    bool clock_query = false;      // this call is the clock query itself
};

enum class OnvifNextStep {
    give_up,
    answer_digest,  // send again with the challenge answered
    ask_clock,      // read the camera's clock, then decide again
    add_wsse,       // the clock query again, with a token
    drop_wsse,      // send again without the token
};

OnvifNextStep onvif_next_step(const OnvifCallState& state, OnvifRefusal refusal);

// Whole seconds of time-out for one more attempt when `remaining_ms` are
// left of the call: its connect, send and receive waits (with the transfer
// margin) must all fit. Below 1: no more attempts.
int onvif_attempt_timeout(long long remaining_ms);
// The whole call's budget: the worst case of a single attempt.
long long onvif_call_budget_ms();
