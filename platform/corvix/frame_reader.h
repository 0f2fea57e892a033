// Reassembles length-framed messages from a stream socket.
//
// A frame starts with a fixed-size header whose little-endian 32-bit word at
// `len_offset` is the frame's total length (header included). Each call of
// read_some() makes one recv() and never reads past the current frame, so
// bytes of the next frame stay in the socket until this one is consumed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class FrameReader {
public:
    enum Result {
        More,   // no complete frame yet
        Frame,  // data()/size() hold one whole frame
        Closed, // the peer closed or the socket failed (a partial frame is dropped)
        Bad,    // the length word is below the header size or above the maximum
    };

    FrameReader(size_t header_len, size_t len_offset, size_t max_len)
        : header_len_(header_len), len_offset_(len_offset), max_len_(max_len)
    {
    }

    Result read_some(int fd);

    char* data() { return buf_.data(); }
    size_t size() const { return frame_len_; }

    // Forgets the frame that was delivered (or the partial one).
    void reset();

    // The largest frame accepted from now on (header included).
    void set_max(size_t max_len) { max_len_ = max_len; }

private:
    size_t header_len_;
    size_t len_offset_;
    size_t max_len_;
    std::vector<char> buf_;
    size_t have_ = 0;
    size_t frame_len_ = 0; // 0 until the header is complete
};
