// HTTP authentication of camera requests. Some cameras, set to digest
// only, answer a request with 401 and a WWW-Authenticate: Digest challenge;
// the keyboard then answers the challenge with gSOAP's own HTTP digest
// plug-in (httpda, RFC 7616: MD5 and SHA-256, and their -sess forms). It
// never sends HTTP Basic, which would put the password on the wire.
#pragma once

#include "onvif/camera_session.h"

struct soap;

// What an answer's WWW-Authenticate headers offered.
struct OnvifHttpChallenge {
    bool digest = false;  // a Digest challenge the keyboard can answer, in `challenge`
    bool other = false;   // some other offer: Basic, or a digest algorithm it cannot answer
    char other_scheme[24] = {};  // the first such offer, for the log ("Basic")
    OnvifDigestChallenge challenge = {};
};

// The hooks of one context: the answer's challenges, and the engine's own
// header functions they pass on to.
struct OnvifHttpHooks {
    OnvifHttpChallenge seen;
    int (*next_parsehdr)(struct soap*, const char*, const char*) = nullptr;
    int (*next_posthdr)(struct soap*, const char*, const char*) = nullptr;
    int (*plugin_posthdr)(struct soap*, const char*, const char*) = nullptr;  // with the digest plug-in
};

// Installs the hooks on `soap` (they reach `hooks` through soap->user): the
// WWW-Authenticate headers of the answer are kept in hooks->seen, and an
// Authorization header of the Basic scheme is never sent.
void onvif_http_hooks_install(struct soap* soap, OnvifHttpHooks* hooks);

// Reads one WWW-Authenticate value into `seen`: the first Digest challenge
// the plug-in can answer is kept; any other offer is noted.
void onvif_http_take_challenge(struct soap* soap, const char* value, OnvifHttpChallenge* seen);

// Registers the digest plug-in on `soap` (after onvif_http_hooks_install)
// and has it answer `challenge` with nonce count `count`. False when the
// plug-in cannot be registered (nothing is then sent with it).
bool onvif_http_digest_answer(struct soap* soap, const OnvifDigestChallenge& challenge, unsigned long count,
                              const char* user, const char* password);
