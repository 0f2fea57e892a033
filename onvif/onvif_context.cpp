#include "onvif/onvif_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wsseapi.h"

namespace {

const char* text_or_empty(const char* s) { return s ? s : ""; }

// A text of `size` bytes (at most size - 1 characters) in context memory.
char* context_text(struct soap* soap, std::size_t size, const char* src)
{
    char* p = static_cast<char*>(soap_malloc(soap, size));
    if (p)
        onvif_copy_text(p, size, src);
    return p;
}

}  // namespace

void onvif_copy_text(char* dst, std::size_t size, const char* src)
{
    if (!dst || size == 0)
        return;
    std::size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

struct soap* onvif_authentication(struct SOAP_ENV__Header* header, const char* to,
                                  const char* action, int timeout,
                                  const OnvifCredentials* credentials)
{
    struct soap* soap = soap_new();
    if (!soap) {
        std::printf("[%d]soap = NULL\n", __LINE__);
        return nullptr;
    }
    if (soap_set_namespaces(soap, namespaces) != SOAP_OK) {
        std::printf("soap_set_namespaces failed\r");
        onvif_release(soap);
        return nullptr;
    }
    if (timeout < 1)
        timeout = ONVIF_DEFAULT_TIMEOUT;
    soap->recv_timeout = timeout;
    soap->send_timeout = timeout;
    soap->connect_timeout = timeout;
    soap->transfer_timeout = timeout + ONVIF_TRANSFER_MARGIN;

    if (header && to && action) {
        soap_default_SOAP_ENV__Header(soap, header);
        // The identifier changes once a second: the generator is seeded
        // with the time in seconds, so probes within one second agree.
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        unsigned r = static_cast<unsigned>(std::rand() % 9000 + 1000);
        char id[128];
        std::snprintf(id, sizeof id, "urn:uuid:%ud68a-1dd2-11b2-a105-%02X%02X%02X%02X%02X%02X", r,
                      1, 2, 3, 4, 5, 6);
        header->wsa__MessageID = context_text(soap, 128, id);
        header->wsa__To = context_text(soap, 1024, to);
        header->wsa__Action = context_text(soap, 1024, action);
        soap->header = header;
    }

    if (credentials && !onvif_add_token(soap, *credentials, 0)) {
        onvif_release(soap);
        return nullptr;
    }
    return soap;
}

bool onvif_add_token(struct soap* soap, const OnvifCredentials& credentials, long clock_offset)
{
    const int rc = clock_offset == 0
                       ? soap_wsse_add_UsernameTokenDigest(soap, nullptr, credentials.user, credentials.password)
                       : soap_wsse_add_UsernameTokenDigest_at(soap, nullptr, credentials.user, credentials.password,
                                                              std::time(nullptr) + clock_offset);
    if (rc == SOAP_OK)
        return true;
    std::printf("%s(%d) soap_wsse_add_UsernameTokenDigest error!\n", "onvif_authentication", __LINE__);
    return false;
}

void onvif_release(struct soap* soap)
{
    if (!soap)
        return;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

void onvif_error_report(struct soap* soap, const char* func, int line)
{
    const char** code = soap_faultcode(soap);
    std::printf("[%s][%d]--->>> soap error: %d, %s, %s\n", func, line, soap->error,
                text_or_empty(code ? *code : nullptr), text_or_empty(soap_fault_string(soap)));
}

void onvif_device_service_url(char* url, std::size_t size, const char* address, int port)
{
    if (port != 0)
        std::snprintf(url, size, "http://%s:%d/onvif/device_service", text_or_empty(address), port);
    else
        std::snprintf(url, size, "http://%s/onvif/device_service", text_or_empty(address));
}

void onvif_extension_url(char* url, std::size_t size, const char* address)
{
    std::snprintf(url, size, "http://%s/onvif/onvif_ext", text_or_empty(address));
}

OnvifRequest::OnvifRequest(const CameraEntry* camera) : OnvifRequest(camera, OnvifSigning{}, ONVIF_REQUEST_TIMEOUT) {}

OnvifRequest::OnvifRequest(const CameraEntry* camera, const OnvifSigning& signing, int timeout)
{
    if (!camera)
        return;
    // The camera record's fields are copied within their own widths, so an
    // unterminated field never reads past the record.
    char user[sizeof camera->user + 1] = {};
    std::memcpy(user, camera->user, sizeof camera->user);
    char password[sizeof camera->password + 1] = {};
    std::memcpy(password, camera->password, sizeof camera->password);
    onvif_copy_text(credentials.user, sizeof credentials.user, user);
    onvif_copy_text(credentials.password, sizeof credentials.password, password);
    soap = onvif_authentication(nullptr, nullptr, nullptr, timeout, nullptr);
    if (!soap)
        return;
    onvif_http_hooks_install(soap, &http);
    const bool signed_ok =
        (!signing.wsse || onvif_add_token(soap, credentials, signing.clock_offset)) &&
        (!signing.digest || onvif_http_digest_answer(soap, signing.challenge, signing.digest_count,
                                                     credentials.user, credentials.password));
    if (!signed_ok) {
        onvif_release(soap);
        soap = nullptr;
    }
}

OnvifRequest::~OnvifRequest()
{
    onvif_release(soap);
    // The password copy does not outlive the request.
    std::memset(&credentials, 0, sizeof credentials);
}

char* OnvifRequest::token(const char* text)
{
    return this->text(text, 32);
}

char* OnvifRequest::text(const char* text, std::size_t size)
{
    return soap ? context_text(soap, size, text) : nullptr;
}
