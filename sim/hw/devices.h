// The bench's panel devices as the seam's device calls see them.
#pragma once

#include <sys/types.h>

#include <cstddef>

enum class SimDevice { none, gpio, pin_mux, adc_pan, adc_tilt };

// The device behind a firmware path, or none.
SimDevice sim_device_for_path(const char* path);
bool sim_device_is_present(SimDevice device);

// Each returns what the POSIX call returns and sets errno on failure.
int gpio_model_ioctl(unsigned long request, void* arg);
int adc_pan_ioctl(unsigned long request, void* arg);
ssize_t adc_tilt_read(void* buf, size_t len);
ssize_t pin_mux_read(void* buf, size_t len);
