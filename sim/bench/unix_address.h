// The address of a Unix-domain socket at a filesystem path of any length.
// A path too long for sun_path is reached through /proc/self/fd/N/NAME, N
// being the path's directory, opened here and kept open as long as the
// address lives (bind or connect with it before it goes).
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

class UnixAddress {
public:
    explicit UnixAddress(const std::string& path)
    {
        addr_.sun_family = AF_UNIX;
        std::string target = path;
        if (path.size() >= sizeof(addr_.sun_path)) {
            const size_t slash = path.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
            dir_fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir_fd_ < 0)
                return;
            target = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" +
                     (slash == std::string::npos ? path : path.substr(slash + 1));
            if (target.size() >= sizeof(addr_.sun_path)) {
                errno = ENAMETOOLONG;
                return;
            }
        }
        std::memcpy(addr_.sun_path, target.c_str(), target.size() + 1);
        ok_ = true;
    }
    ~UnixAddress()
    {
        if (dir_fd_ >= 0) {
            const int saved = errno;
            close(dir_fd_);
            errno = saved;
        }
    }
    UnixAddress(const UnixAddress&) = delete;
    UnixAddress& operator=(const UnixAddress&) = delete;

    // False when the address could not be made; errno says why.
    bool ok() const { return ok_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof addr_; }
    // The path as bind and connect see it.
    const char* path() const { return addr_.sun_path; }

private:
    sockaddr_un addr_{};
    int dir_fd_ = -1;
    bool ok_ = false;
};
