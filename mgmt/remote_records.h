// Records of the remote-client channel: restart, factory reset and the
// update upload.
//
// Every message starts with the 88-byte remote header (cx_remote_hdr of the
// framework library). The keyboard reads only its class, total length and
// type; its replies are bare headers with a status and an extra value. An
// update segment (type 48) carries the UpdateSegment record at byte 88 and
// its data bytes right after it, at byte 164.
#pragma once

#include "platform/corvix.h"

#include <cstddef>
#include <cstdint>

using RemoteMsgHeader = cx_remote_hdr;

// The class of remote-client commands; others are ignored.
constexpr int32_t REMOTE_MSG_CLASS = 32;

enum RemoteMsgType : int32_t {
    MSG_REMOTECLI_DEFAULT = 28, // factory reset at the next start
    MSG_REMOTECLI_RESTART = 29,
    MSG_REMOTECLI_UPDATE = 48,  // one segment of an update package
};

// Reply statuses (header byte 16).
constexpr int32_t REMOTE_STATUS_OK = 5;     // accepted or done
constexpr int32_t REMOTE_STATUS_FAILED = 6; // refused or failed

// Extra values of type 48 replies (header byte 20), besides the state (0 or
// 1) of the segment acknowledged.
constexpr int32_t REMOTE_EXTRA_FINISHED = 2; // the "update finished" message
constexpr int32_t REMOTE_EXTRA_BUSY = 3;     // another client's upload runs

// Package kinds of a segment.
enum UpdateKind : int32_t {
    UPDATE_KIND_SYSTEM = 0, // name holds ".aps" or ".csf"
    UPDATE_KIND_WEBUI = 1,  // name holds ".apc"
};

// Segment states.
enum SegmentState : int32_t {
    SEGMENT_FIRST = 0,
    SEGMENT_MORE = 1,
    SEGMENT_LAST = 2,
};

#pragma pack(push, 1)
// Type 48, from byte 88 of the message; `data_len` data bytes follow.
struct UpdateSegment {
    int32_t kind;       // UpdateKind
    char name[64];      // package file name, NUL-terminated
    int32_t state;      // SegmentState
    int32_t data_len;
};
#pragma pack(pop)

static_assert(sizeof(UpdateSegment) == 76, "update segment record is 76 bytes");
static_assert(offsetof(UpdateSegment, name) == 4 && offsetof(UpdateSegment, state) == 68 &&
              offsetof(UpdateSegment, data_len) == 72);

// Byte offset of the segment record and of its data in a type 48 message.
constexpr size_t REMOTE_SEGMENT_AT = CX_REMOTE_HDR_LEN;
constexpr size_t REMOTE_SEGMENT_DATA_AT = CX_REMOTE_HDR_LEN + sizeof(UpdateSegment);
