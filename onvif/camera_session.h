// What the keyboard has learnt about the camera it talks to: how far the
// camera's clock is off and how it wants its requests authenticated. Every
// request (onvif_call) reads it to sign itself, and writes what a refusal
// taught it, so that only the first request after a connection pays for the
// lesson. It is kept for one camera, the one of the last lesson, and is
// forgotten when a camera is connected (onvif_session_forget).
//
// Shared by the key scanner, the stick's thread and the text-entry timer
// without a lock: the words are atomic, and the digest challenge (several
// texts) is guarded by a test-and-set flag; a request that finds it busy
// goes without it, and the camera's 401 then hands it a fresh one.
#pragma once

#include <cstddef>

#include "config/system_para.h"

// How a camera's requests are authenticated.
enum class OnvifAuthMode {
    wsse,         // a WS-Security UsernameToken (every healthy camera)
    wsse_digest,  // the token, and HTTP Digest as the camera asked with a 401
    digest,       // HTTP Digest only: the camera refused the two together
};

// The camera's HTTP Digest challenge (RFC 7616), from its WWW-Authenticate
// header. Empty realm: none.
struct OnvifDigestChallenge {
    char realm[128];
    char nonce[192];
    char opaque[192];
    char qop[32];
    char algorithm[24];
};

// How one request is signed.
struct OnvifSigning {
    bool wsse = true;        // carries the UsernameToken
    long clock_offset = 0;   // seconds added to the keyboard's clock for Created
    bool digest = false;     // carries an HTTP Digest answer to `challenge`
    OnvifDigestChallenge challenge = {};
    unsigned long digest_count = 0;  // nonce count of the last digest answer
};

// The signing of a request to `camera` from what is known of it: a token
// with Created in the camera's time, and an HTTP Digest answer to the last
// challenge when the camera wants one.
OnvifSigning onvif_session_signing(const CameraEntry* camera);
// Remembers `camera`'s clock offset (camera minus keyboard, seconds).
void onvif_session_learn_clock(const CameraEntry* camera, long offset);
// Remembers how `camera` wants its requests authenticated, and, with
// `challenge`, the challenge to answer from now on (its nonce used `count`
// times so far).
void onvif_session_learn_auth(const CameraEntry* camera, OnvifAuthMode mode,
                              const OnvifDigestChallenge* challenge, unsigned long count);
// The nonce count of the next answer to the remembered challenge.
unsigned long onvif_session_next_digest_count();
// Forgets everything learnt: a camera is being connected.
void onvif_session_forget();

// What is known of `camera` (for the log and tests): its clock offset and
// its authentication mode; a camera not learnt about has 0 and wsse.
long onvif_session_clock_offset(const CameraEntry* camera);
OnvifAuthMode onvif_session_auth_mode(const CameraEntry* camera);
// "WS-Security", "WS-Security + HTTP Digest", "HTTP Digest".
const char* onvif_auth_mode_name(OnvifAuthMode mode);
