// LCD controller model: the basic and extended instruction sets as the
// firmware uses them, with character RAM, graphic RAM and the dots shown.
#include "panel/icons.h"
#include "sim/hw/model_internal.h"
#include "sim/hw/panel_model.h"
#include "sim/hw/psf_font.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

struct Controller {
    Controller()
    {
        std::memset(ddram, 0x20, sizeof ddram);
        std::memset(gdram, 0, sizeof gdram);
    }
    bool extended = false;   // extended instruction set selected
    bool graphics = false;   // graphic display on
    bool display_on = false; // display on (basic set 0x08-0x0F)
    bool to_gdram = false;   // data goes to the RAM last addressed
    // Character RAM: 32 words of two bytes (0x80-0x9F), linear counter.
    uint8_t ddram[32][2];
    int ac = 0;
    int ac_half = 0;
    // Graphic RAM: 64 rows of 16 words (the module shows rows 0-31, words 0-9).
    uint8_t gdram[64][32];
    int gy = 0;
    int gx = 0;
    int g_half = 0;
    bool g_expect_x = false;
    uint64_t bytes = 0;
    uint64_t commands = 0;
    uint64_t unknown = 0;
    bool tracing = false;
    std::vector<LcdByte> trace;
};

std::mutex g_lcd_lock;
Controller g_lcd;

// The pause hook: 0 when not armed, else the byte count to stop at.
std::atomic<uint64_t> g_pause_at{0};
std::mutex g_pause_lock;
std::condition_variable g_pause_cv;
bool g_paused = false;

void pause_here()
{
    std::unique_lock<std::mutex> lock(g_pause_lock);
    g_paused = true;
    g_pause_cv.notify_all();
    g_pause_cv.wait(lock, [] { return g_pause_at.load() == 0; });
    g_paused = false;
}

void visible_change() { g_panel_seq.fetch_add(1, std::memory_order_relaxed); }

void set_flag(bool& flag, bool value)
{
    if (flag != value) {
        flag = value;
        visible_change();
    }
}

void store(uint8_t& cell, uint8_t value)
{
    if (cell != value) {
        cell = value;
        visible_change();
    }
}

void command(Controller& c, uint8_t b)
{
    ++c.commands;
    if ((b & 0xE0) == 0x20) { // function set
        if ((b & 0x10) == 0)
            ++c.unknown; // 4-bit bus: not wired that way
        c.extended = (b & 0x04) != 0;
        if (c.extended)
            set_flag(c.graphics, (b & 0x02) != 0);
        c.g_expect_x = false;
        return;
    }
    if (!c.extended) {
        if (b == 0x01) { // clear
            for (auto& w : c.ddram)
                for (auto& byte : w)
                    store(byte, 0x20);
            c.ac = c.ac_half = 0;
            c.to_gdram = false;
        } else if (b == 0x02 || b == 0x03) { // return home
            c.ac = c.ac_half = 0;
            c.to_gdram = false;
        } else if (b == 0x06) { // entry mode: increment, no shift
        } else if ((b & 0xF8) == 0x08) { // display control
            set_flag(c.display_on, (b & 0x04) != 0);
            if ((b & 0x03) != 0)
                ++c.unknown; // cursor and blink are not shown
        } else if (b >= 0x80 && b <= 0x9F) { // DDRAM address
            c.ac = b - 0x80;
            c.ac_half = 0;
            c.to_gdram = false;
        } else {
            ++c.unknown;
        }
        return;
    }
    if (b >= 0x80) { // GDRAM address: vertical, then horizontal
        if (!c.g_expect_x) {
            c.gy = b & 0x3F;
            c.g_expect_x = true;
        } else {
            c.gx = b & 0x0F;
            c.g_half = 0;
            c.g_expect_x = false;
            c.to_gdram = true;
        }
        return;
    }
    ++c.unknown; // standby, scroll, reverse, sleep
}

void data(Controller& c, uint8_t b)
{
    if (c.to_gdram) {
        store(c.gdram[c.gy][c.gx * 2 + c.g_half], b);
        if (++c.g_half == 2) {
            c.g_half = 0;
            c.gx = (c.gx + 1) & 0x0F;
        }
        return;
    }
    store(c.ddram[c.ac][c.ac_half], b);
    if (++c.ac_half == 2) {
        c.ac_half = 0;
        c.ac = (c.ac + 1) & 0x1F;
    }
}

// DDRAM word of a screen line (0-1) and cell (0-9).
int ddram_word(int line, int cell) { return line * 16 + cell; }

int icon_of(const Controller& c)
{
    if (!c.display_on || !c.graphics)
        return LCD_ICON_NONE;
    uint8_t area[DOT_ICO_BYTES];
    bool blank = true;
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 4; ++i) {
            area[r * 4 + i] = c.gdram[16 + r][16 + i];
            blank = blank && area[r * 4 + i] == 0;
        }
    if (blank)
        return LCD_ICON_NONE;
    for (int i = 0; i < DOT_ICO_COUNT; ++i)
        if (std::memcmp(area, DotIco[i], DOT_ICO_BYTES) == 0)
            return i;
    return LCD_ICON_UNKNOWN;
}

std::array<std::string, 2> text_of(const Controller& c)
{
    std::array<std::string, 2> lines;
    for (int l = 0; l < 2; ++l)
        for (int cell = 0; cell < 10; ++cell)
            for (int h = 0; h < 2; ++h) {
                const uint8_t b = c.ddram[ddram_word(l, cell)][h];
                lines[l] += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '?';
            }
    return lines;
}

} // namespace

void lcd_latch(bool is_data, uint8_t value)
{
    uint64_t count;
    {
        std::lock_guard<std::mutex> guard(g_lcd_lock);
        count = ++g_lcd.bytes;
        if (g_lcd.tracing)
            g_lcd.trace.push_back({is_data, value});
        if (is_data)
            data(g_lcd, value);
        else
            command(g_lcd, value);
    }
    const uint64_t pause_at = g_pause_at.load(std::memory_order_relaxed);
    if (pause_at != 0 && count == pause_at)
        pause_here();
}

void lcd_pause_after(uint64_t n)
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    g_pause_at = g_lcd.bytes + (n == 0 ? 1 : n);
}

bool lcd_wait_paused(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(g_pause_lock);
    return g_pause_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_paused; });
}

void lcd_resume()
{
    std::lock_guard<std::mutex> lock(g_pause_lock);
    g_pause_at = 0;
    g_pause_cv.notify_all();
}

void lcd_model_reset()
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    g_lcd = Controller();
    g_pause_at = 0;
}

void lcd_state_into(PanelState& s)
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    s.lcd = text_of(g_lcd);
    s.icon = icon_of(g_lcd);
    s.lcd_bytes = g_lcd.bytes;
    s.lcd_commands = g_lcd.commands;
    s.unknown_commands = g_lcd.unknown;
}

LcdDots lcd_graphics()
{
    LcdDots dots{};
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    for (int y = 0; y < 32; ++y)
        std::memcpy(dots[y].data(), g_lcd.gdram[y], 20);
    return dots;
}

LcdDots lcd_dots()
{
    const CharRom& rom = lcd_char_rom();
    LcdDots dots{};
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    if (!g_lcd.display_on)
        return dots;
    for (int y = 0; y < 32; ++y) {
        const int line = y / 16;
        for (int xb = 0; xb < 20; ++xb) {
            const uint8_t code = g_lcd.ddram[ddram_word(line, xb / 2)][xb % 2];
            uint8_t v = rom.glyphs[code][y % 16];
            if (g_lcd.graphics)
                v |= g_lcd.gdram[y][xb];
            dots[y][xb] = v;
        }
    }
    return dots;
}

std::array<std::string, 2> lcd_text()
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    return text_of(g_lcd);
}

int lcd_icon()
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    return icon_of(g_lcd);
}

void lcd_trace(bool on)
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    g_lcd.tracing = on;
    if (on)
        g_lcd.trace.clear();
}

std::vector<LcdByte> lcd_trace_bytes()
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    return g_lcd.trace;
}
