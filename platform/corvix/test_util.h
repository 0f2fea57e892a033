// Helpers of the library's tests: a scratch root, socket clients, frames.
#pragma once

#include "platform/corvix.h"

#include <cstdint>
#include <string>
#include <vector>

// A fresh root directory (NK_ROOT) with tmp/ and mnt/mtd/, removed at the
// end. The remote channel is set to listen on 127.0.0.1 at a free port.
struct TempRoot {
    TempRoot();
    ~TempRoot();
    std::string path(const char* device_path) const { return dir + device_path; }
    void write(const char* device_path, const std::string& text) const;
    std::string dir;
};

int connect_unix(const std::string& path);
int connect_tcp(int port);
bool send_bytes(int fd, const void* data, size_t len);
// Reads exactly `len` bytes within `ms`; false on time-out, close or error.
bool recv_exact(int fd, void* data, size_t len, int ms = 2000);
// True when the peer closes `fd` (end of file or reset) within `ms`.
bool closed_by_peer(int fd, int ms = 2000);

// A frame of `len` bytes whose 32-bit words at 4 and 8 are `cls` and the
// length word, and at 12 `type`; the rest is a byte pattern from `seed`.
std::vector<char> make_frame(size_t len, uint32_t length_word, int cls, int type, int seed);

// The login exchange's challenge (library to client) and answer.
struct Challenge {
    cx_remote_hdr hdr;
    uint8_t nonce[CX_LOGIN_NONCE_LEN];
};
struct Response {
    cx_remote_hdr hdr;
    char user[CX_LOGIN_USER_LEN];
    uint8_t mac[CX_LOGIN_MAC_LEN];
};
// The answer of `user` with `password` to a challenge's nonce.
Response response_for(const char* user, const std::string& password, const uint8_t* nonce);
