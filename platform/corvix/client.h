// Client side of the library's two channels, for tools and tests: connect to
// the local server, log in on the remote channel, exchange whole frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Connects to the local server of the root in NK_ROOT. Returns the socket or -1.
int cx_client_local_connect();
// Connects to the local server listening at `socket_path` (a root's
// "/tmp/corvix_local.sock"). Returns the socket or -1 (errno says why).
int cx_client_local_connect_at(const std::string& socket_path);

// Connects to the remote channel at addr:port and logs in. Returns the socket
// once admitted; -1 when the connection or the exchange failed, with
// `*refused` set when the library answered "refused".
int cx_client_remote_login(const char* addr, int port, const std::string& user, const std::string& password,
                           bool* refused = nullptr);

// The login exchange on a connected remote socket: true once admitted;
// false when it failed, with `*refused` set when the library said "refused".
bool cx_client_login(int fd, const std::string& user, const std::string& password, bool* refused = nullptr);

// HMAC-SHA256(password, nonce): the login answer to a challenge.
void cx_client_login_mac(const std::string& password, const uint8_t* nonce, size_t nonce_len, uint8_t mac[32]);

// Writes all bytes (no SIGPIPE). False on failure.
bool cx_client_send(int fd, const void* data, size_t len);

// Reads one whole frame (header of `header_len` bytes, total length at byte
// 8) within `timeout_ms`. False on time-out, close, error or a length word
// outside [header_len, max_len].
bool cx_client_recv_frame(int fd, size_t header_len, size_t max_len, std::vector<char>* frame,
                          int timeout_ms = 5000);
