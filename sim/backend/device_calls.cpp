// Bench backend: the panel devices. Until a device has a model here, opening
// it fails with ENODEV, as on a board whose driver is not loaded.
#include "platform/platform.h"

#include <cerrno>

int dev_open(const char*, int) { errno = ENODEV; return -1; }
int dev_ioctl(int, unsigned long, void*) { errno = EBADF; return -1; }
ssize_t dev_read(int, void*, size_t) { errno = EBADF; return -1; }
ssize_t dev_write(int, const void*, size_t) { errno = EBADF; return -1; }
int dev_close(int) { errno = EBADF; return -1; }
