#include "onvif/http_digest.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "httpda.h"
#include "onvif/onvif_context.h"

namespace {

OnvifHttpHooks* hooks_of(struct soap* soap) { return static_cast<OnvifHttpHooks*>(soap->user); }

bool starts_with_word(const char* text, const char* word)
{
    const std::size_t n = std::strlen(word);
    return text && strncasecmp(text, word, n) == 0 && (text[n] == ' ' || text[n] == '\0');
}

// The algorithms the plug-in answers (absent means MD5).
bool answerable(const char* algorithm)
{
    if (!*algorithm)
        return true;
    for (const char* known : {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"})
        if (strcasecmp(algorithm, known) == 0)
            return true;
    return false;
}

int parse_header(struct soap* soap, const char* key, const char* value)
{
    OnvifHttpHooks* hooks = hooks_of(soap);
    if (hooks && key && value && strcasecmp(key, "WWW-Authenticate") == 0)
        onvif_http_take_challenge(soap, value, &hooks->seen);
    return hooks && hooks->next_parsehdr ? hooks->next_parsehdr(soap, key, value) : SOAP_OK;
}

// Every header the request sends passes here last, after the digest
// plug-in has turned the engine's Basic credentials into a Digest answer.
// A Basic header that is left (the plug-in had no challenge) is dropped.
int post_header(struct soap* soap, const char* key, const char* value)
{
    OnvifHttpHooks* hooks = hooks_of(soap);
    if (key && (strcasecmp(key, "Authorization") == 0 || strcasecmp(key, "Proxy-Authorization") == 0) &&
        !starts_with_word(value, "Digest"))
        return SOAP_OK;
    return hooks && hooks->next_posthdr ? hooks->next_posthdr(soap, key, value) : SOAP_OK;
}

// The plug-in makes each answer's client nonce from a plain static
// counter, so answers on two threads are made one at a time. Making one
// takes microseconds; the other thread waits for it.
std::atomic_flag g_answer_busy = ATOMIC_FLAG_INIT;

int post_header_one_at_a_time(struct soap* soap, const char* key, const char* value)
{
    OnvifHttpHooks* hooks = hooks_of(soap);
    if (!hooks || !hooks->plugin_posthdr)
        return SOAP_PLUGIN_ERROR;
    if (!key || strcasecmp(key, "Authorization") != 0)
        return hooks->plugin_posthdr(soap, key, value);
    while (g_answer_busy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    const int rc = hooks->plugin_posthdr(soap, key, value);
    g_answer_busy.clear(std::memory_order_release);
    return rc;
}

void note_other(OnvifHttpChallenge* seen, const char* value)
{
    if (seen->other)
        return;
    seen->other = true;
    std::size_t n = std::strcspn(value, " ,");
    if (n >= sizeof seen->other_scheme)
        n = sizeof seen->other_scheme - 1;
    std::memcpy(seen->other_scheme, value, n);
    seen->other_scheme[n] = '\0';
}

char* context_copy(struct soap* soap, const char* text) { return text && *text ? soap_strdup(soap, text) : nullptr; }

}  // namespace

void onvif_http_hooks_install(struct soap* soap, OnvifHttpHooks* hooks)
{
    soap->user = hooks;
    hooks->next_parsehdr = soap->fparsehdr;
    soap->fparsehdr = parse_header;
    hooks->next_posthdr = soap->fposthdr;
    soap->fposthdr = post_header;
}

void onvif_http_take_challenge(struct soap* soap, const char* value, OnvifHttpChallenge* seen)
{
    if (!starts_with_word(value, "Digest")) {
        note_other(seen, value);
        return;
    }
    // soap_http_header_attribute returns the engine's scratch buffer, so
    // each value is copied before the next one is asked for.
    const char* params = value + 6;
    OnvifDigestChallenge c = {};
    onvif_copy_text(c.algorithm, sizeof c.algorithm, soap_http_header_attribute(soap, params, "algorithm"));
    onvif_copy_text(c.realm, sizeof c.realm, soap_http_header_attribute(soap, params, "realm"));
    onvif_copy_text(c.nonce, sizeof c.nonce, soap_http_header_attribute(soap, params, "nonce"));
    onvif_copy_text(c.opaque, sizeof c.opaque, soap_http_header_attribute(soap, params, "opaque"));
    onvif_copy_text(c.qop, sizeof c.qop, soap_http_header_attribute(soap, params, "qop"));
    if (!answerable(c.algorithm) || !c.realm[0] || !c.nonce[0]) {
        note_other(seen, value);
        return;
    }
    if (seen->digest)
        return;  // the first challenge the keyboard can answer is taken
    seen->challenge = c;
    seen->digest = true;
}

bool onvif_http_digest_answer(struct soap* soap, const OnvifDigestChallenge& challenge, unsigned long count,
                              const char* user, const char* password)
{
    if (soap_register_plugin(soap, http_da) != SOAP_OK)
        return false;
    auto* data = static_cast<struct http_da_data*>(soap_lookup_plugin(soap, http_da_id));
    if (!data)
        return false;
    // The plug-in keeps a Digest challenge to itself, so the hook that
    // notes the answer's challenges goes back on top of it, and the
    // plug-in passes the other headers on to the engine's own parser.
    if (OnvifHttpHooks* hooks = hooks_of(soap); hooks && data->fparsehdr == parse_header) {
        data->fparsehdr = hooks->next_parsehdr;
        hooks->next_parsehdr = soap->fparsehdr;
        soap->fparsehdr = parse_header;
        hooks->plugin_posthdr = soap->fposthdr;
        soap->fposthdr = post_header_one_at_a_time;
    }
    soap->authrealm = context_copy(soap, challenge.realm);
    soap->userid = soap_strdup(soap, user ? user : "");
    soap->passwd = soap_strdup(soap, password ? password : "");
    data->nonce = context_copy(soap, challenge.nonce);
    data->opaque = context_copy(soap, challenge.opaque);
    data->qop = context_copy(soap, challenge.qop);
    data->alg = context_copy(soap, challenge.algorithm);
    data->nc = count;
    return soap->authrealm && soap->userid && soap->passwd && data->nonce;
}
