// Replies on the remote channel: a bare 88-byte remote header.
#include "platform/corvix.h"
#include "platform/corvix/remote_channel.h"

#include <sys/socket.h>

#include <cerrno>

long cx_send_all(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < len) {
        const ssize_t n = ::send(fd, p + sent, len - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    return sent == 0 && len != 0 ? -1 : static_cast<long>(sent);
}

extern "C" int cx_send_common_msg(int sock, int msg_class, int msg_type, int status, int extra, int len)
{
    if (sock <= 0 || len != CX_REMOTE_HDR_LEN) {
        errno = sock <= 0 ? EBADF : EINVAL;
        return -1;
    }
    cx_remote_hdr h{};
    h.msg_class = msg_class;
    h.total_len = CX_REMOTE_HDR_LEN;
    h.msg_type = msg_type;
    h.status = status;
    h.extra = extra;
    return static_cast<int>(cx_send_all(sock, &h, sizeof h));
}
