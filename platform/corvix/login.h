// Login check of the remote channel against the web accounts file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The password of the first account named `user` in an accounts file
// ("name:password:level" words; the password is everything between the
// first and the last colon; at most 50 entries are read). False when the
// file cannot be read or holds no such account. An empty name never matches.
bool cx_account_password(const std::string& file, const std::string& user, std::string* password);

// HMAC-SHA256 with `key` over `data`, into `mac` (32 bytes).
void cx_hmac_sha256(const std::string& key, const uint8_t* data, size_t len, uint8_t mac[32]);

// True when `mac` is HMAC-SHA256(password of `user`, nonce) for an account
// of /mnt/mtd/admin_conf under the root. An empty password never matches.
bool cx_login_verify(const std::string& user, const uint8_t* nonce, size_t nonce_len, const uint8_t mac[32]);
