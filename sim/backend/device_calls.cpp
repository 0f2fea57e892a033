// Bench backend: the panel devices are the in-process models of sim/hw.
// Handles are numbers of their own, far above the process's descriptors.
#include "platform/platform.h"
#include "sim/hw/devices.h"
#include "sim/hw/panel_model.h"

#include <array>
#include <atomic>
#include <cerrno>

namespace {

constexpr int kFirstHandle = 0x40000000;
constexpr int kHandles = 64;
std::array<std::atomic<int>, kHandles> g_open{}; // SimDevice per handle slot

// The panel's control-socket commands come with the devices they drive.
[[maybe_unused]] const bool g_commands_registered = (panel_control_register(), true);

SimDevice device_of(int fd)
{
    if (fd < kFirstHandle || fd >= kFirstHandle + kHandles)
        return SimDevice::none;
    return static_cast<SimDevice>(g_open[fd - kFirstHandle].load());
}

} // namespace

int dev_open(const char* path, int)
{
    const SimDevice d = sim_device_for_path(path);
    if (d == SimDevice::none) {
        errno = ENOENT;
        return -1;
    }
    if (!sim_device_is_present(d)) {
        errno = ENODEV;
        return -1;
    }
    for (int i = 0; i < kHandles; ++i) {
        int expected = static_cast<int>(SimDevice::none);
        if (g_open[i].compare_exchange_strong(expected, static_cast<int>(d)))
            return kFirstHandle + i;
    }
    errno = EMFILE;
    return -1;
}

int dev_ioctl(int fd, unsigned long request, void* arg)
{
    switch (device_of(fd)) {
    case SimDevice::gpio: return gpio_model_ioctl(request, arg);
    case SimDevice::adc_pan: return adc_pan_ioctl(request, arg);
    case SimDevice::none: errno = EBADF; return -1;
    default: errno = ENOTTY; return -1;
    }
}

ssize_t dev_read(int fd, void* buf, size_t len)
{
    switch (device_of(fd)) {
    case SimDevice::adc_tilt: return adc_tilt_read(buf, len);
    case SimDevice::pin_mux: return pin_mux_read(buf, len);
    case SimDevice::none: errno = EBADF; return -1;
    default: errno = EINVAL; return -1;
    }
}

ssize_t dev_write(int fd, const void*, size_t)
{
    errno = device_of(fd) == SimDevice::none ? EBADF : EINVAL;
    return -1;
}

int dev_close(int fd)
{
    if (device_of(fd) == SimDevice::none) {
        errno = EBADF;
        return -1;
    }
    g_open[fd - kFirstHandle] = static_cast<int>(SimDevice::none);
    return 0;
}
