// nk-lcd-png: draws a screen through the firmware's own drawing operations on
// the LCD model and writes it as a PNG.
//
//   nk-lcd-png [--scale N] --logo OUT.png
//   nk-lcd-png [--scale N] --text LINE1 LINE2 [--icon N] OUT.png
//   nk-lcd-png [--scale N] --icon N OUT.png
//   nk-lcd-png [--scale N] --icon-sheet K OUT.png (icons 8K to 8K+7 as one
//                                                 picture, for looking at them)
//   nk-lcd-png [--scale N] --state DIR OUT.png   (the screen of a running
//                                                 keyboard, by its control socket)
#include "panel/gpio.h"
#include "panel/lcd.h"
#include "panel/text.h"
#include "platform/platform.h"
#include "sim/hw/lcd_png.h"
#include "sim/bench/control_client.h"
#include "sim/hw/panel_model.h"

#include <nlohmann/json.hpp>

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
                 "       nk-lcd-png [--scale N] --icon-sheet K OUT.png\n"
                 "       nk-lcd-png [--scale N] --state DIR OUT.png\n"
                 "  N of --icon is a status icon number, 0 to %d\n",
                 DOT_ICO_COUNT - 1);
    return 2;
}

// The dots and the backlight of the keyboard whose state directory is `dir`.
bool fetch_screen(const std::string& dir, LcdDots& dots, bool& backlight, std::string& error)
{
    try {
        const auto d = nlohmann::json::parse(control_request(dir, "dots", 2000));
        const auto s = nlohmann::json::parse(control_request(dir, "state", 2000));
        if (!d.value("ok", false) || !s.value("ok", false)) {
            error = d.value("error", s.value("error", std::string("no answer")));
            return false;
        }
        const auto& rows = d.at("rows");
        if (rows.size() != 32) {
            error = "unexpected dots reply";
            return false;
        }
        for (size_t y = 0; y < 32; ++y) {
            const std::string hex = rows[y].get<std::string>();
            if (hex.size() != 40) {
                error = "unexpected dots row";
                return false;
            }
            for (size_t i = 0; i < 20; ++i)
                dots[y][i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        }
        backlight = s.value("backlight", true);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Icons `first` to `first` + 7 laid out as a 160 x 32 picture, four a row
// with a gap between them.
void icon_sheet(int first, unsigned char picture[DOT_LOGO_BYTES])
{
    std::memset(picture, 0, DOT_LOGO_BYTES);
    for (int n = 0; n < 8 && first + n < DOT_ICO_COUNT; ++n)
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 32; ++x) {
                if ((DotIco[first + n][4 * r + x / 8] & (0x80 >> (x % 8))) == 0)
                    continue;
                const int px = 4 + 40 * (n % 4) + x, py = 16 * (n / 4) + r;
                picture[py * 20 + px / 8] |= static_cast<unsigned char>(0x80 >> (px % 8));
            }
}

} // namespace

int main(int argc, char** argv)
{
    int scale = 4;
    bool logo = false;
    bool text = false;
    std::string line1, line2, out, state_dir;
    int icon = -1;
    int sheet = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            scale = std::atoi(argv[++i]);
        } else if (a == "--state" && i + 1 < argc) {
            state_dir = argv[++i];
        } else if (a == "--icon-sheet" && i + 1 < argc) {
            sheet = std::atoi(argv[++i]);
            if (sheet < 0 || sheet > (DOT_ICO_COUNT - 1) / 8)
                return usage();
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
    if (out.empty() || (!logo && !text && icon < 0 && sheet < 0 && state_dir.empty()) || scale < 1 || scale > 32)
        return usage();

    std::string error;
    if (!state_dir.empty()) {
        LcdDots dots{};
        bool backlight = true;
        if (!fetch_screen(state_dir, dots, backlight, error) ||
            !lcd_write_png(dots, backlight, scale, out, error)) {
            std::fprintf(stderr, "nk-lcd-png: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    panel_model_reset();
    fd_gpio = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
    lcd_gpio_fd = fd_gpio;
    BackLightON();
    InitLCD();
    if (logo) {
        DisplayLogo(DotLogo);
    } else if (sheet >= 0) {
        unsigned char picture[DOT_LOGO_BYTES];
        icon_sheet(8 * sheet, picture);
        LcmClearStr(32);
        DisplayLogo(picture);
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

    if (!lcd_write_png(lcd_dots(), panel_state().backlight, scale, out, error)) {
        std::fprintf(stderr, "nk-lcd-png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
