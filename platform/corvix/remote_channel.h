// The remote-client channel's internal entry points.
#pragma once

#include <cstddef>

// Starts the remote channel the first time it is called in the process
// (settings and conditions in platform/corvix.h). Later calls do nothing.
void cx_remote_autostart();

// Sends all `len` bytes (no SIGPIPE). Returns the number of bytes sent,
// or -1 when nothing could be sent.
long cx_send_all(int fd, const void* data, size_t len);
