// Whole messages of both management channels, as clients send them: for
// tools, tests and the bench, so that each builds the records one way.
#pragma once

#include "mgmt/local_records.h"
#include "mgmt/remote_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// A local request: the 140-byte header (class, total length, type, the
// reply flag, `name` at byte 28) and the payload.
inline std::vector<char> local_request(int type, bool want_reply, const std::string& payload = "",
                                       int msg_class = LOCAL_MSG_CLASS, const std::string& name = "")
{
    std::vector<char> m(CX_LOCAL_HDR_LEN + payload.size(), 0);
    LocalMsgHeader h{};
    h.msg_class = msg_class;
    h.total_len = static_cast<int32_t>(m.size());
    h.msg_type = type;
    h.want_reply = want_reply ? 1 : 0;
    std::memcpy(h.data, name.data(), std::min(name.size(), sizeof h.data - 1));
    std::memcpy(m.data(), &h, sizeof h);
    std::memcpy(m.data() + CX_LOCAL_HDR_LEN, payload.data(), payload.size());
    return m;
}

// A remote message: the 88-byte header (class, total length, type) and the payload.
inline std::vector<char> remote_message(int type, const std::string& payload = "", int msg_class = REMOTE_MSG_CLASS)
{
    std::vector<char> m(CX_REMOTE_HDR_LEN + payload.size(), 0);
    RemoteMsgHeader h{};
    h.msg_class = msg_class;
    h.total_len = static_cast<int32_t>(m.size());
    h.msg_type = type;
    std::memcpy(m.data(), &h, sizeof h);
    std::memcpy(m.data() + CX_REMOTE_HDR_LEN, payload.data(), payload.size());
    return m;
}

// One update segment (type 48) carrying `data`.
inline std::vector<char> update_segment(int kind, const std::string& name, int state, const std::string& data)
{
    UpdateSegment s{};
    s.kind = kind;
    std::memcpy(s.name, name.data(), std::min(name.size(), sizeof s.name - 1));
    s.state = state;
    s.data_len = static_cast<int32_t>(data.size());
    return remote_message(MSG_REMOTECLI_UPDATE, std::string(reinterpret_cast<const char*>(&s), sizeof s) + data);
}
