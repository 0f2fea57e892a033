// Panel start-up.
#include "lan/net_status.h"
#include "panel/gpio.h"
#include "panel/gpio_pinmux.h"
#include "panel/lcd.h"
#include "panel/text.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Read-modify-write of an input pull-control register of group 1. A failed
// read leaves the register as it was.
void pull_set(uint32_t addr, uint32_t bits)
{
    uint32_t value = 0;
    if (reg_read(addr, &value) != 0) {
        std::printf("open /tmp/gpio1_reg_pull.sh fail.\n");
        return;
    }
    reg_write(addr, value | bits);
}

} // namespace

int init_gpio()
{
    std::printf("*************Init GPIO*************\n");

    // GPIO function for the panel pins of both groups.
    uint32_t mux[PIN_MUX_WORDS];
    if (read_pin_mux(mux)) {
        reg_write(0x99000058, mux[2] & 0xFF000003);
        reg_write(0x99000054, mux[1] & 0x000303FF);
    }

    // Pull-ups of the joystick button and the zoom rocker lines.
    pull_set(0x99700018, 0x1C0);
    pull_set(0x9970001C, 0x180);

    fd_gpio = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
    if (fd_gpio < 0) {
        std::printf("Can't open /dev/ftgpio_irq.\n");
        return -1;
    }

    Init_GPIO_LCD(fd_gpio);
    InitLCD();
    std::printf("LCD init succeed.\n");
    DisplayLogo(DotLogo);

    const uint32_t inputs = GPIO1_JOYSTICK_BUTTON | GPIO1_ZOOM;
    if (gpio_request(GPIO_SET_INPUTS, 0, 0, inputs, inputs) < 0) {
        std::perror("IOCTL err!\n");
        return -1;
    }
    std::printf("Zoom init succeed.\n");

    BUZZER_OFF();

    for (int counter = 1; counter <= 20; ++counter) {
        const int status = g_net_status.load();
        if (status != 0)
            break;
        std::printf("Loading...Status=%d,Counter=%d\n", status, counter);
        sleep(1);
    }
    return 0;
}
