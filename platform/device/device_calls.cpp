// Device backend: the panel devices are the SoC drivers' character devices.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int dev_open(const char* path, int flags) { return ::open(path, flags); }
int dev_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
ssize_t dev_read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t dev_write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
int dev_close(int fd) { return ::close(fd); }

void platform_startup_check(const char*) {}
