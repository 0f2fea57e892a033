// nk-lcd-png: draws a screen through the firmware's own drawing operations on
// the LCD model and writes it as a PNG.
//
//   nk-lcd-png [--scale N] --logo OUT.png
//   nk-lcd-png [--scale N] --text LINE1 LINE2 [--icon N] OUT.png
//   nk-lcd-png [--scale N] --icon N OUT.png
#include "panel/gpio.h"
#include "panel/lcd.h"
#include "panel/text.h"
#include "platform/platform.h"
#include "sim/hw/lcd_png.h"
#include "sim/hw/panel_model.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: nk-lcd-png [--scale N] --logo OUT.png\n"
                 "       nk-lcd-png [--scale N] --text LINE1 LINE2 [--icon N] OUT.png\n"
                 "       nk-lcd-png [--scale N] --icon N OUT.png\n"
                 "  N of --icon is a status icon number, 0 to %d\n",
                 DOT_ICO_COUNT - 1);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int scale = 4;
    bool logo = false;
    bool text = false;
    std::string line1, line2, out;
    int icon = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            scale = std::atoi(argv[++i]);
        } else if (a == "--logo") {
            logo = true;
        } else if (a == "--text" && i + 2 < argc) {
            text = true;
            line1 = argv[++i];
            line2 = argv[++i];
        } else if (a == "--icon" && i + 1 < argc) {
            icon = std::atoi(argv[++i]);
            if (icon < 0 || icon >= DOT_ICO_COUNT)
                return usage();
        } else if (!a.empty() && a[0] != '-' && out.empty()) {
            out = a;
        } else {
            return usage();
        }
    }
    if (out.empty() || (!logo && !text && icon < 0) || scale < 1 || scale > 32)
        return usage();

    panel_model_reset();
    fd_gpio = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
    lcd_gpio_fd = fd_gpio;
    BackLightON();
    InitLCD();
    if (logo) {
        DisplayLogo(DotLogo);
    } else {
        LcmClearBMP(0);
        LcmClearStr(32);
    }
    if (text) {
        DisplayString(1, 1, line1.substr(0, 20).c_str());
        DisplayString(2, 1, line2.substr(0, 20).c_str());
    }
    if (icon >= 0)
        DisplayIco(DotIco[icon]);

    std::string error;
    if (!lcd_write_png(lcd_dots(), panel_state().backlight, scale, out, error)) {
        std::fprintf(stderr, "nk-lcd-png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
