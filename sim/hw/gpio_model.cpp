// GPIO controller model: three groups of 32 pins, each with a direction and
// an output level, and the circuits wired to group 1 (key matrix, zoom
// rocker, joystick button, LED, buzzer, backlight) and to the LCD bus.
//
// The hot path (one request) is a handful of atomic operations: the key
// scanner and the LCD driver call it from different threads at thousands of
// requests a second.
#include "panel/gpio.h"
#include "sim/hw/devices.h"
#include "sim/hw/model_internal.h"
#include "sim/hw/panel_model.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <array>
#include <mutex>

std::atomic<uint64_t> g_panel_seq{0};

const std::array<PanelKey, PANEL_KEY_COUNT> kPanelKeys = {{
    {"search", 14, 1},      {"inquire", 14, 2},      {"add", 14, 9},    {"prev", 14, 10},
    {"esc", 14, 11},        {"tour-setup", 15, 1},   {"set-pattern", 15, 2},
    {"speed", 15, 9},       {"next", 15, 10},        {"set", 15, 11},   {"call-tour", 16, 1},
    {"call-pattern", 16, 2}, {"setup", 16, 9},       {"ip", 16, 10},    {"call", 16, 11},
    {"4", 17, 1},           {"7", 17, 2},            {"dot", 17, 10},   {"1", 17, 11},
    {"5", 18, 1},           {"8", 18, 2},            {"0", 18, 10},     {"2", 18, 11},
    {"6", 19, 1},           {"9", 19, 2},            {"enter", 19, 10}, {"3", 19, 11},
    {"tele", 20, 1},        {"open", 20, 2},         {"f1", 20, 10},    {"near", 20, 11},
    {"wide", 21, 1},        {"close", 21, 2},        {"f2", 21, 10},    {"far", 21, 11},
}};

namespace {

std::atomic<uint32_t> g_level[3];
std::atomic<uint32_t> g_dir[3];
std::atomic<uint64_t> g_keys{0}; // bit i: kPanelKeys[i] pressed
std::atomic<uint64_t> g_keys_seen{0}; // found by a row read since pressed
std::atomic<uint64_t> g_row_reads{0};
std::atomic<uint64_t> g_zoom_reads{0};   // reads of the rocker's pins
std::atomic<uint64_t> g_button_reads{0}; // reads of the push-button's pin
std::atomic<int> g_rocker{0};
std::atomic<bool> g_button{false};
std::atomic<uint64_t> g_requests{0};

// Buzzer bookkeeping, touched only when the buzzer line changes.
std::mutex g_beep_lock;
uint64_t g_beeps = 0;
constexpr size_t kBeepHistory = 16;
// The last beep lengths, oldest first. A fixed array: the scanner thread
// may still beep while the process runs its exit handlers.
std::array<int, kBeepHistory> g_beep_ms{};
size_t g_beep_count = 0;
std::chrono::steady_clock::time_point g_beep_start;

constexpr uint32_t kMatrix = GPIO1_ROWS | GPIO1_COLUMNS;
constexpr uint32_t kVisible = GPIO1_LED | GPIO1_BUZZER | GPIO1_BACKLIGHT;

// Sets the masked bits of `word` to `level`; returns the old value.
uint32_t update(std::atomic<uint32_t>& word, uint32_t mask, uint32_t level)
{
    uint32_t old = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(old, (old & ~mask) | (level & mask),
                                       std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    return old;
}

void buzzer_changed(bool on)
{
    std::lock_guard<std::mutex> guard(g_beep_lock);
    const auto now = std::chrono::steady_clock::now();
    if (on) {
        ++g_beeps;
        g_beep_start = now;
        return;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - g_beep_start).count();
    if (g_beep_count == kBeepHistory) {
        std::copy(g_beep_ms.begin() + 1, g_beep_ms.end(), g_beep_ms.begin());
        --g_beep_count;
    }
    g_beep_ms[g_beep_count++] = static_cast<int>(ms);
}

void write_outputs(const GpioRequest& req)
{
    for (int g = 0; g < 3; ++g) {
        const uint32_t mask = req.mask[g];
        if (mask == 0)
            continue;
        if ((g_dir[g].load(std::memory_order_relaxed) & mask) != mask)
            g_dir[g].fetch_or(mask, std::memory_order_acq_rel);
        const uint32_t old = update(g_level[g], mask, req.level[g]);
        if (g != 1)
            continue;
        const uint32_t now = (old & ~mask) | (req.level[1] & mask);
        if ((old & GPIO1_LCD_EN) != 0 && (now & GPIO1_LCD_EN) == 0) {
            const uint32_t d = g_level[0].load(std::memory_order_acquire);
            const auto byte = static_cast<uint8_t>((d & 0x0F) | ((d >> 15) & 0xF0));
            lcd_latch((now & GPIO1_LCD_RS) != 0, byte);
        }
        const uint32_t changed = (old ^ now) & kVisible;
        if (changed != 0) {
            if ((changed & GPIO1_BUZZER) != 0)
                buzzer_changed((now & GPIO1_BUZZER) != 0);
            g_panel_seq.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Group-1 matrix lines that read low: input lines joined through pressed
// keys (possibly several in a chain) to a line driven low.
uint32_t matrix_low(uint32_t dir, uint32_t level)
{
    uint64_t keys = g_keys.load(std::memory_order_acquire);
    uint32_t low = dir & ~level & kMatrix;
    if (keys == 0 || low == 0)
        return low;
    const uint32_t inputs = ~dir & kMatrix;
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = 0; i < PANEL_KEY_COUNT; ++i) {
            if ((keys >> i & 1) == 0)
                continue;
            const uint32_t pair = (1u << kPanelKeys[i].row_bit) | (1u << kPanelKeys[i].column_bit);
            if ((low & pair) != 0 && (pair & inputs & ~low) != 0) {
                low |= pair & inputs;
                grew = true;
            }
        }
    }
    return low;
}

// What an input pin of group 1 reads.
uint32_t group1_inputs()
{
    const uint32_t dir = g_dir[1].load(std::memory_order_acquire);
    const uint32_t level = g_level[1].load(std::memory_order_acquire);
    uint32_t v = kMatrix & ~matrix_low(dir, level); // pull-ups
    v |= GPIO1_ZOOM;
    switch (g_rocker.load(std::memory_order_relaxed)) {
    case 1: v &= ~(1u << 8); break; // tele: pin 1.8 low
    case 2: v &= ~(1u << 7); break; // wide: pin 1.7 low
    default: break;
    }
    if (g_button.load(std::memory_order_relaxed))
        v |= GPIO1_JOYSTICK_BUTTON;
    return v;
}

// The key scanner read the row lines; `low` are those that read low.
void rows_read(uint32_t low)
{
    const uint64_t keys = g_keys.load(std::memory_order_acquire);
    uint64_t found = 0;
    for (int i = 0; i < PANEL_KEY_COUNT; ++i)
        if ((keys >> i & 1) != 0 && (low >> kPanelKeys[i].row_bit & 1) != 0)
            found |= uint64_t{1} << i;
    if (found != 0)
        g_keys_seen.fetch_or(found, std::memory_order_acq_rel);
    g_row_reads.fetch_add(1, std::memory_order_acq_rel);
}

void read_inputs(GpioRequest& req)
{
    for (int g = 0; g < 3; ++g) {
        const uint32_t mask = req.mask[g];
        if (mask == 0) {
            req.level[g] = 0;
            continue;
        }
        const uint32_t dir = g_dir[g].load(std::memory_order_acquire);
        const uint32_t out = g_level[g].load(std::memory_order_acquire);
        const uint32_t in = g == 1 ? group1_inputs() : 0;
        req.level[g] = ((dir & out) | (~dir & in)) & mask;
        if (g == 1 && (mask & ~dir & GPIO1_ROWS) != 0)
            rows_read(mask & ~dir & GPIO1_ROWS & ~in);
        if (g == 1 && (mask & GPIO1_ZOOM) != 0)
            g_zoom_reads.fetch_add(1, std::memory_order_acq_rel);
        if (g == 1 && (mask & GPIO1_JOYSTICK_BUTTON) != 0)
            g_button_reads.fetch_add(1, std::memory_order_acq_rel);
    }
}

} // namespace

int gpio_model_ioctl(unsigned long request, void* arg)
{
    g_requests.fetch_add(1, std::memory_order_relaxed);
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    GpioRequest req;
    std::memcpy(&req, arg, sizeof req);
    switch (request) {
    case GPIO_WRITE_OUTPUTS:
        write_outputs(req);
        return 0;
    case GPIO_SET_INPUTS:
        for (int g = 0; g < 3; ++g)
            if (req.mask[g] != 0)
                g_dir[g].fetch_and(~req.mask[g], std::memory_order_acq_rel);
        return 0;
    case GPIO_READ_INPUTS:
        read_inputs(req);
        std::memcpy(arg, &req, sizeof req);
        return 0;
    default:
        errno = EINVAL;
        return -1;
    }
}

int panel_key_index(std::string_view name)
{
    for (int i = 0; i < PANEL_KEY_COUNT; ++i)
        if (name == kPanelKeys[i].name)
            return i;
    return -1;
}

void panel_key(int index, bool down)
{
    if (index < 0 || index >= PANEL_KEY_COUNT)
        return;
    panel_keys(uint64_t{1} << index, down);
}

void panel_keys(uint64_t mask, bool down)
{
    mask &= (uint64_t{1} << PANEL_KEY_COUNT) - 1;
    if (down) {
        g_keys_seen.fetch_and(~mask);
        g_keys.fetch_or(mask);
    } else {
        g_keys.fetch_and(~mask);
    }
}

KeySight panel_key_sight()
{
    KeySight sight;
    sight.row_reads = g_row_reads.load(std::memory_order_acquire);
    sight.seen = g_keys_seen.load(std::memory_order_acquire);
    return sight;
}

void panel_release_all() { g_keys = 0; }
void panel_rocker(Rocker position) { g_rocker = static_cast<int>(position); }
uint64_t panel_zoom_reads() { return g_zoom_reads.load(std::memory_order_acquire); }
void panel_button(bool down) { g_button = down; }
uint64_t panel_button_reads() { return g_button_reads.load(std::memory_order_acquire); }

uint32_t gpio_levels(int group) { return group >= 0 && group < 3 ? g_level[group].load() : 0; }
uint32_t gpio_outputs(int group) { return group >= 0 && group < 3 ? g_dir[group].load() : 0; }

namespace {
bool output_high(uint32_t mask) { return (g_dir[1].load() & g_level[1].load() & mask) != 0; }
} // namespace

void gpio_state_into(PanelState& s)
{
    s.led = output_high(GPIO1_LED);
    s.buzzer = output_high(GPIO1_BUZZER);
    s.backlight = output_high(GPIO1_BACKLIGHT);
    s.gpio_requests = g_requests.load();
    std::lock_guard<std::mutex> guard(g_beep_lock);
    s.beeps = g_beeps;
    s.beep_ms.assign(g_beep_ms.begin(), g_beep_ms.begin() + static_cast<std::ptrdiff_t>(g_beep_count));
}

void gpio_model_reset()
{
    for (int g = 0; g < 3; ++g) {
        g_level[g] = 0;
        g_dir[g] = 0;
    }
    g_keys = 0;
    g_keys_seen = 0;
    g_row_reads = 0;
    g_zoom_reads = 0;
    g_button_reads = 0;
    g_rocker = 0;
    g_button = false;
    g_requests = 0;
    std::lock_guard<std::mutex> guard(g_beep_lock);
    g_beeps = 0;
    g_beep_count = 0;
}
