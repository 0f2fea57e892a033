// UsernameToken check: PasswordDigest = Base64(SHA-1(nonce + Created +
// password)) over the camera's own password, and Created within the
// configured window of the camera's clock. The standard fixes no nonce
// length and real cameras take any (clients send 16 or 20 bytes); the
// strict-nonce setting asks for exactly 20 bytes, as gSOAP's client sends.
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/camera/camera.h"
#include "soapH.h"
#include "wsseapi.h"

namespace {

constexpr const char* DIGEST_TYPE =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

// Strict Base64 decoding; returns the byte count or -1.
int base64_decode(const char* text, unsigned char* out, int capacity)
{
    std::size_t len = std::strlen(text);
    if (len == 0 || len % 4 != 0 || static_cast<int>(len / 4 * 3) > capacity)
        return -1;
    int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text), static_cast<int>(len));
    if (n < 0)
        return -1;
    if (text[len - 1] == '=')
        --n;
    if (text[len - 2] == '=')
        --n;
    return n;
}

std::string base64_encode(const unsigned char* data, int n)
{
    std::string out(static_cast<std::size_t>((n + 2) / 3 * 4 + 1), '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace

std::string camera_check_token(struct soap* soap, const CameraConfig& config, bool check_window)
{
    if (!soap->header || !soap->header->wsse__Security)
        return "missing";
    const _wsse__UsernameToken* token = soap->header->wsse__Security->UsernameToken;
    if (!token)
        return "missing";
    const char* user = token->Username ? token->Username : "";
    if (config.user != user)
        return "user";
    if (!token->Password || !token->Password->Type || std::strcmp(token->Password->Type, DIGEST_TYPE) != 0 ||
        !token->Password->__item)
        return "type";
    if (!token->Nonce || !token->Nonce->__item)
        return "nonce";
    unsigned char nonce[64];
    int nonce_len = base64_decode(token->Nonce->__item, nonce, sizeof nonce);
    if (nonce_len <= 0 || (config.strict_nonce && nonce_len != kStrictNonceBytes))
        return "nonce";
    const char* created = token->wsu__Created;
    time_t created_at = 0;
    if (!created || soap_s2dateTime(soap, created, &created_at) != SOAP_OK)
        return "created";
    time_t now = std::time(nullptr) + config.clock_offset;
    if (check_window && std::labs(static_cast<long>(now - created_at)) > config.auth_window)
        return "created";

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, nonce, static_cast<std::size_t>(nonce_len)) == 1 &&
              EVP_DigestUpdate(ctx, created, std::strlen(created)) == 1 &&
              EVP_DigestUpdate(ctx, config.password.data(), config.password.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, digest, &digest_len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return "digest";
    if (base64_encode(digest, static_cast<int>(digest_len)) != token->Password->__item)
        return "digest";
    return "ok";
}
