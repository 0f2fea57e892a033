// The joystick sampler thread: both axes every 10 ms, a decision every
// eleventh pass.
#include "panel/joystick.h"

#include "lan/net_status.h"
#include "platform/platform.h"

#include <pthread.h>
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr long PASS_NS = 10 * 1000 * 1000;

void add_ns(timespec& t, long ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until the next 10 ms pass. The passes keep a fixed period (the
// reads and the operations do not stretch it); after a pass that overran a
// whole period the schedule starts again from now instead of catching up.
void wait_next_pass(timespec& next)
{
    add_ns(next, PASS_NS);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec late = next;
    add_ns(late, PASS_NS);
    if (before(late, now)) {
        next = now;
        add_ns(next, PASS_NS);
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
}

}  // namespace

void* thread_get_ad_value(void*)
{
    pthread_setname_np(pthread_self(), "get_ad_value");  // for top -H and gdb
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
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        wait_next_pass(next);
        if (g_net_status == 0) {
            while (g_net_status == 0)
                sleep(1);
            clock_gettime(CLOCK_MONOTONIC, &next);
        }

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
