// Which panel devices exist, the pin-multiplexer device, and the whole
// panel's test view and reset.
#include "sim/hw/devices.h"

#include "platform/platform.h"
#include "sim/backend/register_file.h"
#include "sim/hw/model_internal.h"
#include "sim/hw/panel_model.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<bool> g_present[5] = {false, true, true, true, true};

} // namespace

SimDevice sim_device_for_path(const char* path)
{
    if (path == nullptr)
        return SimDevice::none;
    if (std::strcmp(path, "/dev/ftgpio_irq") == 0)
        return SimDevice::gpio;
    if (std::strcmp(path, "/dev/gpio_pin_mux") == 0)
        return SimDevice::pin_mux;
    if (std::strcmp(path, "/dev/ftsar_adc010_0_key") == 0)
        return SimDevice::adc_pan;
    if (std::strcmp(path, "/dev/ftsar_adc010_0_dry") == 0)
        return SimDevice::adc_tilt;
    return SimDevice::none;
}

bool sim_device_is_present(SimDevice device)
{
    return device != SimDevice::none && g_present[static_cast<int>(device)].load();
}

void sim_device_present(const char* path, bool present)
{
    const SimDevice d = sim_device_for_path(path);
    if (d != SimDevice::none)
        g_present[static_cast<int>(d)] = present;
}

// Six words from 0x99000050, as the driver returns them.
ssize_t pin_mux_read(void* buf, size_t len)
{
    uint32_t words[6];
    for (int i = 0; i < 6; ++i)
        if (reg_read(0x99000050 + 4 * i, &words[i]) != 0)
            words[i] = 0;
    const size_t n = len < sizeof words ? len : sizeof words;
    std::memcpy(buf, words, n);
    return static_cast<ssize_t>(n);
}

PanelState panel_state()
{
    PanelState s;
    gpio_state_into(s);
    lcd_state_into(s);
    s.seq = g_panel_seq.load();
    return s;
}

void devices_reset()
{
    for (auto& p : g_present)
        p = true;
    g_present[0] = false;
}

void panel_model_reset()
{
    gpio_model_reset();
    lcd_model_reset();
    adc_model_reset();
    devices_reset();
    regfile_reset();
    g_panel_seq = 0;
}
