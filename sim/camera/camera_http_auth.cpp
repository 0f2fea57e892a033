// HTTP authentication of the simulated camera, checked on the request's
// raw bytes: HTTP Digest as RFC 7616 has it (MD5 or SHA-256, qop "auth";
// the nonce the camera's own, at most five minutes old, each nonce count
// taken once) and HTTP Basic. Written apart from the keyboard's digest
// plug-in, so that the two check each other.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"

namespace {

constexpr const char* REALM = "nk-camera";
constexpr long NONCE_LIFE_S = 300;

std::string hex(const unsigned char* data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string hash(const EVP_MD* md, const std::string& text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), out, &n, md, nullptr) != 1)
        return std::string();
    return hex(out, n);
}

// The process's secret, from which its nonces and opaque value are made.
const std::string& secret()
{
    static const std::string s = [] {
        unsigned char b[16] = {};
        RAND_bytes(b, sizeof b);
        return hex(b, sizeof b);
    }();
    return s;
}

long now_s()
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// "TTTTTTTT-RRRRRRRR-HHHH...": the time it was made, a random part (every
// challenge has a nonce of its own) and a keyed hash of both.
std::string make_nonce(long at, const std::string& random)
{
    char t[16];
    std::snprintf(t, sizeof t, "%08lx", at);
    return std::string(t) + "-" + random + "-" + hash(EVP_sha256(), secret() + ":" + t + ":" + random).substr(0, 24);
}

std::string fresh_nonce()
{
    unsigned char r[4] = {};
    RAND_bytes(r, sizeof r);
    return make_nonce(now_s(), hex(r, sizeof r));
}

// 1: valid, 0: the camera's but too old (stale), -1: not the camera's.
int nonce_state(const std::string& nonce)
{
    if (nonce.size() != 42 || nonce[8] != '-' || nonce[17] != '-')
        return -1;
    const std::string time_part = nonce.substr(0, 8);
    char* end = nullptr;
    const long at = std::strtol(time_part.c_str(), &end, 16);
    if (*end != '\0' || make_nonce(at, nonce.substr(9, 8)) != nonce)
        return -1;
    return now_s() - at <= NONCE_LIFE_S ? 1 : 0;
}

std::string opaque() { return hash(EVP_sha256(), secret() + ":opaque").substr(0, 16); }

// Each (nonce, count) is taken once: a replayed answer is refused.
bool first_use(const std::string& nonce, const std::string& count)
{
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> seen;
    std::lock_guard<std::mutex> lock(mutex);
    return seen.emplace(nonce, count).second;
}

// The request line's path and the value of its Authorization header.
bool request_parts(const std::string& raw, std::string* path, std::string* authorization)
{
    const std::size_t head_end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, head_end);
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos)
        return false;
    *path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    authorization->clear();
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at < head.size()) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        if (line.size() > 14 && strncasecmp(line.c_str(), "Authorization:", 14) == 0) {
            const std::size_t v = line.find_first_not_of(' ', 14);
            *authorization = v == std::string::npos ? std::string() : line.substr(v);
        }
        at = next;
    }
    return true;
}

// The value of `key` in a "Digest k=v, k=\"v\"" text; "" when absent.
std::string param(const std::string& text, const std::string& key)
{
    std::size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of(" ,", at);
        if (at == std::string::npos)
            break;
        const std::size_t eq = text.find('=', at);
        if (eq == std::string::npos)
            break;
        const std::string name = text.substr(at, eq - at);
        std::string value;
        std::size_t end;
        if (eq + 1 < text.size() && text[eq + 1] == '"') {
            end = text.find('"', eq + 2);
            value = text.substr(eq + 2, end == std::string::npos ? std::string::npos : end - eq - 2);
            end = end == std::string::npos ? text.size() : end + 1;
        } else {
            end = text.find(',', eq + 1);
            value = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
        }
        if (strcasecmp(name.c_str(), key.c_str()) == 0)
            return value;
        at = end;
    }
    return std::string();
}

std::string base64(const std::string& text)
{
    std::string out((text.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// An answer the camera wanted and did not take (or did not get).
CameraHttpAuth refused(const char* why) { return CameraHttpAuth{true, false, false, why}; }

CameraHttpAuth check_digest(const CameraConfig& config, const std::string& path, const std::string& answer)
{
    const bool sha256 = config.http_auth == CameraConfig::HttpAuth::digest_sha256;
    const char* algorithm = sha256 ? "SHA-256" : "MD5";
    if (answer.empty())
        return refused("challenged");
    if (strncasecmp(answer.c_str(), "Basic", 5) == 0)
        return refused("refused-basic");
    if (strncasecmp(answer.c_str(), "Digest ", 7) != 0)
        return refused("refused-scheme");
    const std::string params = answer.substr(7);
    const std::string alg = param(params, "algorithm");
    if (!(alg == algorithm || (alg.empty() && !sha256)))
        return refused("refused-algorithm");
    if (param(params, "username") != config.user)
        return refused("refused-user");
    if (param(params, "realm") != REALM)
        return refused("refused-realm");
    if (param(params, "opaque") != opaque())
        return refused("refused-opaque");
    if (param(params, "uri") != path)
        return refused("refused-uri");
    const std::string nonce = param(params, "nonce");
    const int state = nonce_state(nonce);
    if (state < 0)
        return refused("refused-nonce");
    if (state == 0)
    {
        CameraHttpAuth stale = refused("stale");
        stale.stale = true;
        return stale;
    }
    const std::string qop = param(params, "qop"), nc = param(params, "nc"), cnonce = param(params, "cnonce");
    if (qop != "auth" || nc.size() != 8 || cnonce.empty())
        return refused("refused-qop");
    const std::string expected = camera_digest_response(algorithm, config.user, REALM, config.password, "POST", path,
                                                        nonce, nc, cnonce, qop);
    if (strcasecmp(param(params, "response").c_str(), expected.c_str()) != 0)
        return refused("refused-response");
    if (!first_use(nonce, nc))
        return refused("refused-replay");
    return CameraHttpAuth{true, true, false, algorithm};
}

CameraHttpAuth check_basic(const CameraConfig& config, const std::string& answer)
{
    if (answer.empty())
        return refused("challenged");
    if (strncasecmp(answer.c_str(), "Basic ", 6) != 0)
        return refused("refused-scheme");
    if (answer.substr(6) != base64(config.user + ":" + config.password))
        return refused("refused-basic");
    return CameraHttpAuth{true, true, false, "basic"};
}

}  // namespace

std::string camera_digest_response(const std::string& algorithm, const std::string& user, const std::string& realm,
                                   const std::string& password, const std::string& method, const std::string& uri,
                                   const std::string& nonce, const std::string& nc, const std::string& cnonce,
                                   const std::string& qop)
{
    const EVP_MD* md = algorithm == "SHA-256" ? EVP_sha256() : EVP_md5();
    const std::string ha1 = hash(md, user + ":" + realm + ":" + password);
    const std::string ha2 = hash(md, method + ":" + uri);
    return hash(md, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

CameraHttpAuth camera_check_http_auth(const CameraConfig& config, const std::string& raw)
{
    std::string path, answer;
    request_parts(raw, &path, &answer);
    switch (config.http_auth) {
    case CameraConfig::HttpAuth::none:
        // Noted when it came all the same: the keyboard sends none unasked.
        if (!answer.empty()) {
            return CameraHttpAuth{false, true, false,
                                  strncasecmp(answer.c_str(), "Basic", 5) == 0 ? "unasked-basic" : "unasked"};
        }
        return CameraHttpAuth{false, true, false, std::string()};  // nothing asked, nothing to check
    case CameraConfig::HttpAuth::basic:
        return check_basic(config, answer);
    case CameraConfig::HttpAuth::digest_md5:
    case CameraConfig::HttpAuth::digest_sha256:
        break;
    }
    return check_digest(config, path, answer);
}

bool camera_send_challenge(int fd, const CameraConfig& config, bool stale)
{
    std::string challenge;
    if (config.http_auth == CameraConfig::HttpAuth::basic) {
        challenge = std::string("Basic realm=\"") + REALM + "\"";
    } else {
        const bool sha256 = config.http_auth == CameraConfig::HttpAuth::digest_sha256;
        challenge = std::string("Digest realm=\"") + REALM + "\", qop=\"auth\", nonce=\"" + fresh_nonce() +
                    "\", opaque=\"" + opaque() + "\", algorithm=" + (sha256 ? "SHA-256" : "MD5") +
                    (stale ? ", stale=true" : "");
    }
    return camera_send_all(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}
