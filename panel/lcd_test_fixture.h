// Test fixture: the firmware's panel layer on the bench's hardware models,
// from power-on, with the GPIO device open and the controller started.
#pragma once

#include "panel/gpio.h"
#include "panel/lcd.h"
#include "panel/text.h"
#include "platform/platform.h"
#include "sim/hw/panel_model.h"
#include "sim/hw/psf_font.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel_model_reset();
        fd_gpio = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_gpio, 0);
        lcd_gpio_fd = fd_gpio;
        lcd_draw_mode = 0;
        lcd_busy = 0;
        std::memset(LcdTextShadow, ' ', sizeof LcdTextShadow);
        // The controller start-up without its sleeps.
        for (int c : {0x30, 0x03, 0x0C, 0x01, 0x06})
            WriteCommand(c);
    }

    void TearDown() override
    {
        dev_close(fd_gpio);
        fd_gpio = -1;
        lcd_gpio_fd = -1;
    }

    // The bytes latched by the controller while `draw` runs, as "c30 d41 ...".
    template <typename F>
    static std::string bus_of(F draw)
    {
        lcd_trace(true);
        draw();
        lcd_trace(false);
        std::string out;
        for (const LcdByte& b : lcd_trace_bytes()) {
            char w[8];
            std::snprintf(w, sizeof w, "%s%c%02x", out.empty() ? "" : " ", b.data ? 'd' : 'c', b.value);
            out += w;
        }
        return out;
    }

    // The 16 rows of 2 bytes of cell (line 1-2, cell 1-10) of some dots.
    static std::vector<uint8_t> cell_of(const LcdDots& dots, int line, int cell)
    {
        std::vector<uint8_t> v;
        for (int r = 0; r < 16; ++r) {
            v.push_back(dots[16 * (line - 1) + r][2 * (cell - 1)]);
            v.push_back(dots[16 * (line - 1) + r][2 * (cell - 1) + 1]);
        }
        return v;
    }

    // What the character ROM alone shows for the two characters.
    static std::vector<uint8_t> glyph_cell(char left, char right)
    {
        const CharRom& rom = lcd_char_rom();
        std::vector<uint8_t> v;
        for (int r = 0; r < 16; ++r) {
            v.push_back(rom.glyphs[static_cast<uint8_t>(left)][r]);
            v.push_back(rom.glyphs[static_cast<uint8_t>(right)][r]);
        }
        return v;
    }
};
