// GPIO request layer and the simple panel operations.
#include "panel/gpio.h"

#include "platform/platform.h"

#include <cstdio>

int fd_gpio = -1;

int gpio_request(unsigned long code, uint32_t mask0, uint32_t level0, uint32_t mask1,
                 uint32_t level1)
{
    GpioRequest req{};
    req.mask[0] = mask0;
    req.mask[1] = mask1;
    req.level[0] = level0;
    req.level[1] = level1;
    return dev_ioctl(fd_gpio, code, &req);
}

namespace {

void write_group1(uint32_t mask, uint32_t level, const char* error_prefix)
{
    if (gpio_request(GPIO_WRITE_OUTPUTS, 0, 0, mask, level) < 0)
        std::perror(error_prefix);
}

void inputs_group1(uint32_t mask)
{
    if (gpio_request(GPIO_SET_INPUTS, 0, 0, mask, mask) < 0)
        std::perror("IOCTL err!\n");
}

int read_group1(uint32_t mask)
{
    GpioRequest req{};
    req.mask[1] = mask;
    if (dev_ioctl(fd_gpio, GPIO_READ_INPUTS, &req) < 0)
        return -1;
    // Only the asked-for pins can be reported.
    return static_cast<int>(req.level[1] & mask);
}

} // namespace

void LED_ON() { write_group1(GPIO1_LED, GPIO1_LED, "IOCTL err!\n"); }
void LED_OFF() { write_group1(GPIO1_LED, 0, "IOCTL err!\n"); }
void BUZZER_ON() { write_group1(GPIO1_BUZZER, GPIO1_BUZZER, "buzzer IOCTL err!\n"); }
void BUZZER_OFF() { write_group1(GPIO1_BUZZER, 0, "buzzer IOCTL err!\n"); }

int GetJoystickButton() { return read_group1(GPIO1_JOYSTICK_BUTTON); }
int GetZoomValue() { return read_group1(GPIO1_ZOOM); }
int GetColumnValue() { return read_group1(GPIO1_COLUMNS); }
int GetRowValue() { return read_group1(GPIO1_ROWS); }

void ColumnInput() { inputs_group1(GPIO1_COLUMNS); }
void RowInput() { inputs_group1(GPIO1_ROWS); }
void ColumnOutput(uint32_t level) { write_group1(GPIO1_COLUMNS, level, "IOCTL err!\n"); }
void RowOutput(uint32_t level) { write_group1(GPIO1_ROWS, level, "IOCTL err!\n"); }
