// The camera's UsernameToken check: tokens as gSOAP's client makes them,
// and tokens with other nonce lengths (the npm onvif client sends 16
// bytes), with and without the strict-nonce setting.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <string>
#include <vector>

#include "sim/camera/camera.h"
#include "soapH.h"
#include "wsseapi.h"

namespace {

std::string base64(const std::vector<unsigned char>& bytes)
{
    std::string out(bytes.size() * 2 + 4, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Base64(SHA-1(nonce + created + password)), computed here on its own.
std::string digest(const std::vector<unsigned char>& nonce, const std::string& created,
                   const std::string& password)
{
    std::vector<unsigned char> all(nonce);
    all.insert(all.end(), created.begin(), created.end());
    all.insert(all.end(), password.begin(), password.end());
    std::vector<unsigned char> md(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(all.data(), all.size(), md.data(), &len, EVP_sha1(), nullptr);
    md.resize(len);
    return base64(md);
}

class CameraAuth : public ::testing::Test {
protected:
    void SetUp() override
    {
        soap_ = soap_new();
        config_.user = "admin";
        config_.password = "alpha";
        ASSERT_EQ(soap_wsse_add_UsernameTokenDigest(soap_, nullptr, "admin", "alpha"), SOAP_OK);
    }
    void TearDown() override
    {
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    _wsse__UsernameToken* token() { return soap_->header->wsse__Security->UsernameToken; }
    // Replaces the token's nonce with `length` bytes and signs it with `password`.
    void use_nonce(size_t length, const std::string& password)
    {
        std::vector<unsigned char> nonce(length);
        for (size_t i = 0; i < length; ++i)
            nonce[i] = static_cast<unsigned char>(i * 37 + 11);
        token()->Nonce->__item = soap_strdup(soap_, base64(nonce).c_str());
        token()->Password->__item = soap_strdup(soap_, digest(nonce, token()->wsu__Created, password).c_str());
    }

    struct soap* soap_ = nullptr;
    CameraConfig config_;
};

TEST_F(CameraAuth, GsoapClientTokenIsAcceptedAndAWrongPasswordIsNot)
{
    EXPECT_EQ(camera_check_token(soap_, config_), "ok");
    config_.strict_nonce = true;
    EXPECT_EQ(camera_check_token(soap_, config_), "ok");
    config_.password = "bravo";
    EXPECT_EQ(camera_check_token(soap_, config_), "digest");
}

TEST_F(CameraAuth, AnyNonceLengthUnlessStrict)
{
    struct Case {
        size_t length;
        bool strict;
        const char* want;
    };
    for (const Case& c : {Case {16, false, "ok"}, Case {1, false, "ok"}, Case {40, false, "ok"},
                          Case {20, true, "ok"}, Case {16, true, "nonce"}, Case {24, true, "nonce"}}) {
        use_nonce(c.length, "alpha");
        config_.strict_nonce = c.strict;
        EXPECT_EQ(camera_check_token(soap_, config_), c.want) << c.length << " bytes, strict " << c.strict;
    }
    // The digest is still checked over the nonce that came.
    use_nonce(16, "wrong");
    config_.strict_nonce = false;
    EXPECT_EQ(camera_check_token(soap_, config_), "digest");
}

TEST_F(CameraAuth, MissingOrUndecodableNonceIsRefused)
{
    token()->Nonce->__item = soap_strdup(soap_, "");
    EXPECT_EQ(camera_check_token(soap_, config_), "nonce");
    token()->Nonce->__item = soap_strdup(soap_, "not base64!");
    EXPECT_EQ(camera_check_token(soap_, config_), "nonce");
    token()->Nonce = nullptr;
    EXPECT_EQ(camera_check_token(soap_, config_), "nonce");
}

TEST(CameraConfigNonce, StrictNonceIsASwitchAndASetting)
{
    CameraConfig config;
    std::string error;
    EXPECT_FALSE(config.strict_nonce);
    EXPECT_TRUE(camera_config_is_switch("strict-nonce"));
    ASSERT_TRUE(camera_config_set(config, "strict-nonce", "", &error)) << error;
    EXPECT_TRUE(config.strict_nonce);
    ASSERT_TRUE(camera_config_set(config, "strict-nonce", "0", &error)) << error;
    EXPECT_FALSE(config.strict_nonce);
    EXPECT_FALSE(camera_config_set(config, "strict-nonce", "maybe", &error));
}

}  // namespace
