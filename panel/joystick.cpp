// The joystick sampler thread: both axes every 10 ms, a decision every
// eleventh pass.
#include "panel/joystick.h"

#include "app/process.h"
#include "lan/net_status.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

void* thread_get_ad_value(void*)
{
    const int pan_fd = dev_open(ADC_PAN_DEVICE, O_RDONLY | O_NONBLOCK);
    if (pan_fd < 0) {
        std::printf("Can't open %s.\n", ADC_PAN_DEVICE);
        return nullptr;
    }
    const int tilt_fd = dev_open(ADC_TILT_DEVICE, O_RDONLY | O_NONBLOCK);
    if (tilt_fd < 0) {
        std::printf("Can't open %s.\n", ADC_TILT_DEVICE);
        dev_close(pan_fd);
        return nullptr;
    }

    AxisBuffer pan_buffer, tilt_buffer;
    int pan_sample = 0;
    for (;;) {
        rsleep(10000);
        while (g_net_status == 0)
            sleep(1);

        int value = 0;
        if (dev_ioctl(pan_fd, ADC_READ_REQUEST, &value) < 0)
            std::printf("direct read key adc failed.\n");
        else
            pan_sample = value;
        int filtered = 0;
        if (axis_take_sample(pan_buffer, pan_sample, filtered))
            AD_Horizontal = filtered;

        // The tilt read's result is not checked: a failed read leaves 0.
        uint8_t tilt = 0;
        (void)dev_read(tilt_fd, &tilt, 1);
        if (axis_take_sample(tilt_buffer, tilt, filtered)) {
            AD_Vertical = filtered;
            ClassifyJoystick(AD_Horizontal, AD_Vertical);
        }

        joystick_change_test(joystick_dispatch);
    }
}
