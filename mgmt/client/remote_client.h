// The client side of the remote commands on a logged-in connection
// (platform/corvix/client.h makes one): restart, factory reset, and an
// update package uploaded in segments, each acknowledged, then the
// keyboard's "update finished" message once it has installed the package.
#pragma once

#include "mgmt/remote_records.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct RemoteAnswer {
    int status = -1; // REMOTE_STATUS_OK, REMOTE_STATUS_FAILED; -1: no answer
    int extra = 0;
    bool ok() const { return status == REMOTE_STATUS_OK; }
};

// Data bytes per segment: a segment frame stays far below the channel's
// largest frame.
constexpr size_t REMOTE_SEGMENT_BYTES = 8192;
// An installation runs before the final answer comes.
constexpr int REMOTE_INSTALL_TIMEOUT_MS = 120000;

// Waits for the keyboard's reply of `type` (other frames are skipped).
RemoteAnswer remote_wait_reply(int fd, int type, int timeout_ms = 5000);

// Sends a bare command (MSG_REMOTECLI_RESTART, MSG_REMOTECLI_DEFAULT) and
// waits for its reply.
RemoteAnswer remote_command(int fd, int type);

struct UploadOutcome {
    RemoteAnswer answer; // the refusal of a segment, or the final answer
    bool installed_reply = false; // `answer` is the "update finished" message
};

// Uploads `data` under `name` (a plain file name of at most 63 bytes) and
// waits for the installation's answer. `progress` (if set) is told the data
// bytes sent after each segment.
UploadOutcome remote_upload(int fd, int kind, const std::string& name, const std::vector<char>& data,
                            const std::function<void(size_t sent, size_t total)>& progress = nullptr,
                            size_t segment_bytes = REMOTE_SEGMENT_BYTES);

// What an answer means, in words ("installed", "another client is
// uploading", ...).
std::string remote_answer_text(int type, const RemoteAnswer& answer, bool installed_reply = false);
