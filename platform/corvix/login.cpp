#include "platform/corvix/login.h"

#include "platform/corvix/root_path.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>

namespace {
constexpr int kMaxAccounts = 50;
}

bool cx_account_password(const std::string& file, const std::string& user, std::string* password)
{
    if (user.empty())
        return false;
    std::ifstream in(file);
    if (!in)
        return false;
    std::string word;
    int entries = 0;
    while (entries < kMaxAccounts && in >> word) {
        const size_t first = word.find(':');
        if (first == std::string::npos)
            continue;
        const size_t last = word.rfind(':');
        if (first == last) { // "a:b": an entry without name or password
            ++entries;
            continue;
        }
        if (first == 0) // no name: skipped
            continue;
        ++entries;
        if (word.compare(0, first, user) == 0 && first == user.size()) {
            *password = word.substr(first + 1, last - first - 1);
            return true;
        }
    }
    return false;
}

void cx_hmac_sha256(const std::string& key, const uint8_t* data, size_t len, uint8_t mac[32])
{
    unsigned int mac_len = 32;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, len, mac, &mac_len);
}

bool cx_login_verify(const std::string& user, const uint8_t* nonce, size_t nonce_len, const uint8_t mac[32])
{
    std::string password;
    // An empty password (an account set up without the factory settings)
    // never logs in: anyone could answer its challenge.
    if (!cx_account_password(cx_root_path("/mnt/mtd/admin_conf"), user, &password) || password.empty())
        return false;
    uint8_t expected[32];
    cx_hmac_sha256(password, nonce, nonce_len, expected);
    OPENSSL_cleanse(&password[0], password.size());
    return CRYPTO_memcmp(expected, mac, sizeof expected) == 0;
}
