// The joystick's converter devices: the pan device answers its read ioctl
// with an int, the tilt device gives one byte per read.
#include "sim/hw/devices.h"
#include "sim/hw/model_internal.h"
#include "sim/hw/panel_model.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace {

constexpr unsigned long ADC_READ = 0x80045301UL;

std::atomic<int> g_pan{STICK_PAN_CENTRE};
std::atomic<int> g_tilt{STICK_TILT_CENTRE};
std::atomic<int> g_noise{0};
std::atomic<uint64_t> g_pan_reads{0}; // the sampler's reads of the pan device

int with_noise(int value)
{
    const int amplitude = g_noise.load(std::memory_order_relaxed);
    if (amplitude <= 0)
        return value;
    thread_local std::minstd_rand rng{std::random_device{}()};
    return value + std::uniform_int_distribution<int>(-amplitude, amplitude)(rng);
}

} // namespace

int adc_pan_ioctl(unsigned long request, void* arg)
{
    if (request != ADC_READ) {
        errno = EINVAL;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const int v = with_noise(g_pan.load(std::memory_order_relaxed));
    std::memcpy(arg, &v, sizeof v);
    g_pan_reads.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

ssize_t adc_tilt_read(void* buf, size_t len)
{
    if (len == 0)
        return 0;
    int v = with_noise(g_tilt.load(std::memory_order_relaxed));
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    *static_cast<uint8_t*>(buf) = static_cast<uint8_t>(v);
    return 1;
}

void panel_stick(int pan, int tilt)
{
    g_pan = pan;
    g_tilt = tilt;
}

void panel_stick_centre() { panel_stick(STICK_PAN_CENTRE, STICK_TILT_CENTRE); }
uint64_t panel_stick_reads() { return g_pan_reads.load(std::memory_order_acquire); }
void panel_noise(int amplitude) { g_noise = amplitude < 0 ? 0 : amplitude; }

void adc_model_reset()
{
    panel_stick_centre();
    g_noise = 0;
    g_pan_reads = 0;
}
