// Answers the camera writes by hand (faults of its fault modes, the 401 of
// HTTP authentication) go out with this.
#include <sys/socket.h>

#include "sim/camera/camera_connection.h"

bool camera_send_all(int fd, const std::string& bytes)
{
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}
