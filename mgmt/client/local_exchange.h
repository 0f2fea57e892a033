// One request to a keyboard's local control server, on a connection of its
// own, and its reply: what the device's web pages do for each message.
#pragma once

#include "mgmt/local_records.h"
#include "mgmt/wire_frames.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The server's socket under a keyboard's root directory ("/" on the device).
std::string local_socket_path(const std::string& root);

// The bytes of a record, as a request payload (requests themselves are
// built by mgmt/wire_frames.h).
template <typename Record>
std::string record_bytes(const Record& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A package name the update messages (26, 27) can carry: a plain file name
// that fits the header text at byte 28 with its NUL.
bool local_package_name_ok(std::string_view name);

// How long a reply to `type` may take: a discovery (80) and an update (26,
// 27) run before the keyboard answers.
int local_reply_timeout_ms(int32_t type);

enum class LocalOutcome {
    replied,     // the reply is in `*reply`
    sent,        // no reply was asked for; the request went out
    unreachable, // no server at the socket
    send_failed,
    no_reply,    // none within the time, or the connection closed
    bad_reply,   // a reply of another type, or of the wrong length
};

const char* local_outcome_text(LocalOutcome outcome);

struct LocalReply {
    LocalMsgHeader header{};
    std::vector<char> payload; // the bytes after the header
    int32_t result() const { return header.param1; }
};

// Sends `request` to the server at `socket_path` and, if it asks for a
// reply, waits up to `timeout_ms` for it (0: local_reply_timeout_ms). A
// reply must carry the request's type; when `payload_size` is not
// negative it must also carry exactly that many payload bytes.
LocalOutcome local_exchange(const std::string& socket_path, const std::vector<char>& request, LocalReply* reply,
                            long payload_size = -1, int timeout_ms = 0);
