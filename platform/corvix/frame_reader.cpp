#include "platform/corvix/frame_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

FrameReader::Result FrameReader::read_some(int fd)
{
    const size_t want = frame_len_ != 0 ? frame_len_ : header_len_;
    if (buf_.size() < want)
        buf_.resize(want);
    const ssize_t n = ::recv(fd, buf_.data() + have_, want - have_, 0);
    if (n == 0)
        return Closed;
    if (n < 0)
        return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? More : Closed;
    have_ += static_cast<size_t>(n);
    if (frame_len_ == 0) {
        if (have_ < header_len_)
            return More;
        uint32_t len;
        std::memcpy(&len, buf_.data() + len_offset_, sizeof len);
        if (len < header_len_ || len > max_len_)
            return Bad;
        frame_len_ = len;
    }
    return have_ == frame_len_ ? Frame : More;
}

void FrameReader::reset()
{
    have_ = 0;
    frame_len_ = 0;
    if (buf_.capacity() > 2 * header_len_ + 4096) // a big frame's buffer is not kept
        std::vector<char>().swap(buf_);
}
