// The simulated camera's HTTP authentication: the digest response against
// RFC 7616's own example, and the check of answers to the camera's
// challenge (right, wrong, replayed, Basic, none).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "sim/camera/camera_connection.h"

namespace {

TEST(CameraDigest, ResponsesOfTheRfcExample)
{
    // RFC 7616, section 3.9.1.
    const char* nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const char* cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    EXPECT_EQ(camera_digest_response("MD5", "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                                     "/dir/index.html", nonce, "00000001", cnonce, "auth"),
              "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_EQ(camera_digest_response("SHA-256", "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                                     "/dir/index.html", nonce, "00000001", cnonce, "auth"),
              "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

// The value of `key` in a challenge line as the camera sends it.
std::string challenge_param(const std::string& header, const std::string& key)
{
    const std::size_t at = header.find(key + "=");
    if (at == std::string::npos)
        return std::string();
    std::size_t from = at + key.size() + 1;
    const bool quoted = header[from] == '"';
    from += quoted;
    const std::size_t end = header.find_first_of(quoted ? "\"" : ",\r", from);
    return header.substr(from, end - from);
}

class CameraHttpAuthCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        config.user = "admin";
        config.password = "secret";
    }
    // The camera's 401 answer, read through a socket pair.
    std::string challenge()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        EXPECT_TRUE(camera_send_challenge(fds[0], config, false));
        char buf[2048] = {};
        const ssize_t n = read(fds[1], buf, sizeof buf - 1);
        close(fds[0]);
        close(fds[1]);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    std::string request(const std::string& authorization, const std::string& path = "/onvif/device_service")
    {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") +
               "Content-Type: application/soap+xml\r\n\r\n<x/>";
    }
    // A digest answer to `challenge` for `password`, at `uri`.
    std::string answer(const std::string& challenge, const std::string& password, const std::string& nc = "00000001",
                       const std::string& uri = "/onvif/device_service")
    {
        const std::string alg = challenge_param(challenge, "algorithm");
        const std::string nonce = challenge_param(challenge, "nonce");
        const std::string response = camera_digest_response(alg, "admin", challenge_param(challenge, "realm"),
                                                            password, "POST", uri, nonce, nc, "c0ffee", "auth");
        return "Digest username=\"admin\", realm=\"" + challenge_param(challenge, "realm") + "\", nonce=\"" + nonce +
               "\", uri=\"" + uri + "\", algorithm=" + alg + ", qop=auth, nc=" + nc +
               ", cnonce=\"c0ffee\", response=\"" + response + "\", opaque=\"" + challenge_param(challenge, "opaque") +
               "\"";
    }

    CameraConfig config;
};

TEST_F(CameraHttpAuthCheck, DigestAnswersToTheCamerasChallenge)
{
    for (auto mode : {CameraConfig::HttpAuth::digest_md5, CameraConfig::HttpAuth::digest_sha256}) {
        config.http_auth = mode;
        const std::string c = challenge();
        ASSERT_EQ(c.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << c;
        const char* alg = mode == CameraConfig::HttpAuth::digest_sha256 ? "SHA-256" : "MD5";
        EXPECT_EQ(challenge_param(c, "algorithm"), alg);
        EXPECT_EQ(challenge_param(c, "qop"), "auth");

        struct Case {
            const char* what;
            std::string raw;
            bool ok;
            const char* log;
        } cases[] = {
            {"no answer", request(""), false, "challenged"},
            {"right password", request(answer(c, "secret")), true, alg},
            {"the same count again", request(answer(c, "secret")), false, "refused-replay"},
            {"next count", request(answer(c, "secret", "00000002")), true, alg},
            {"wrong password", request(answer(c, "wrong", "00000003")), false, "refused-response"},
            {"answer for another path", request(answer(c, "secret", "00000004", "/other"), "/onvif/device_service"),
             false, "refused-uri"},
            {"a nonce of its own making", request(answer(std::string(c).replace(c.find("nonce=\"") + 7, 8, "00000000"),
                                                         "secret", "00000005")),
             false, "refused-nonce"},
            {"HTTP Basic", request("Basic YWRtaW46c2VjcmV0"), false, "refused-basic"},
        };
        for (const Case& k : cases) {
            const CameraHttpAuth r = camera_check_http_auth(config, k.raw);
            EXPECT_TRUE(r.required) << k.what;
            EXPECT_EQ(r.ok, k.ok) << alg << ": " << k.what;
            EXPECT_EQ(r.log, k.log) << alg << ": " << k.what;
        }
    }
    // An MD5 answer to a camera that asks for SHA-256 is refused.
    config.http_auth = CameraConfig::HttpAuth::digest_md5;
    const std::string md5 = answer(challenge(), "secret", "00000009");
    config.http_auth = CameraConfig::HttpAuth::digest_sha256;
    EXPECT_EQ(camera_check_http_auth(config, request(md5)).log, "refused-algorithm");
}

TEST_F(CameraHttpAuthCheck, BasicModeAndNoHttpAuthentication)
{
    config.http_auth = CameraConfig::HttpAuth::basic;
    EXPECT_NE(challenge().find("WWW-Authenticate: Basic realm="), std::string::npos);
    EXPECT_EQ(camera_check_http_auth(config, request("")).log, "challenged");
    EXPECT_TRUE(camera_check_http_auth(config, request("Basic YWRtaW46c2VjcmV0")).ok);  // admin:secret
    EXPECT_FALSE(camera_check_http_auth(config, request("Basic YWRtaW46d3Jvbmc=")).ok);

    config.http_auth = CameraConfig::HttpAuth::none;
    const CameraHttpAuth plain = camera_check_http_auth(config, request(""));
    EXPECT_FALSE(plain.required);
    EXPECT_TRUE(plain.ok);
    EXPECT_EQ(plain.log, "");
    EXPECT_EQ(camera_check_http_auth(config, request("Basic YWRtaW46c2VjcmV0")).log, "unasked-basic");
}

}  // namespace
