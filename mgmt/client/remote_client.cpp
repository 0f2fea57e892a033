#include "mgmt/client/remote_client.h"

#include "mgmt/wire_frames.h"
#include "platform/corvix/client.h"

#include <algorithm>
#include <cstring>

namespace {

RemoteMsgHeader header_of(const std::vector<char>& frame)
{
    RemoteMsgHeader h;
    std::memcpy(&h, frame.data(), sizeof h);
    return h;
}

} // namespace

RemoteAnswer remote_wait_reply(int fd, int type, int timeout_ms)
{
    std::vector<char> f;
    while (cx_client_recv_frame(fd, CX_REMOTE_HDR_LEN, CX_REMOTE_MAX_MSG, &f, timeout_ms)) {
        const RemoteMsgHeader h = header_of(f);
        if (h.msg_class == REMOTE_MSG_CLASS && h.msg_type == type)
            return {h.status, h.extra};
    }
    return {};
}

RemoteAnswer remote_command(int fd, int type)
{
    const std::vector<char> m = remote_message(type);
    if (!cx_client_send(fd, m.data(), m.size()))
        return {};
    return remote_wait_reply(fd, type);
}

UploadOutcome remote_upload(int fd, int kind, const std::string& name, const std::vector<char>& data,
                            const std::function<void(size_t, size_t)>& progress, size_t segment_bytes)
{
    // The first segment opens the file and is acknowledged like every
    // further one; the last (possibly empty) starts the installation and is
    // answered only by the final message.
    size_t off = 0;
    for (int state = SEGMENT_FIRST;; state = SEGMENT_MORE) {
        const size_t n = std::min(segment_bytes, data.size() - off);
        const bool last = state != SEGMENT_FIRST && data.size() - off <= segment_bytes;
        const auto f = update_segment(kind, name, last ? SEGMENT_LAST : state, std::string(data.data() + off, n));
        if (!cx_client_send(fd, f.data(), f.size()))
            return {};
        off += n;
        if (progress)
            progress(off, data.size());
        if (last)
            break;
        const RemoteAnswer ack = remote_wait_reply(fd, MSG_REMOTECLI_UPDATE);
        if (!ack.ok())
            return {ack, false};
    }
    return {remote_wait_reply(fd, MSG_REMOTECLI_UPDATE, REMOTE_INSTALL_TIMEOUT_MS), true};
}

std::string remote_answer_text(int type, const RemoteAnswer& a, bool installed_reply)
{
    if (a.status < 0)
        return "no answer";
    if (type == MSG_REMOTECLI_UPDATE) {
        if (installed_reply)
            return a.ok() ? "installed" : "installation failed";
        if (a.extra == REMOTE_EXTRA_BUSY)
            return "refused: another client's update is in progress";
        if (a.ok())
            return "segment accepted";
        return a.extra == SEGMENT_FIRST ? "refused: the package name does not fit its kind, or the file cannot be opened"
                                        : "refused: the keyboard dropped the upload (its file could not be written)";
    }
    if (type == MSG_REMOTECLI_DEFAULT)
        return a.ok() ? "factory reset at the next start" : "refused: the reset flag could not be written";
    return a.ok() ? "done" : "refused";
}
