// The bench's front-panel hardware models and their test view.
//
// The models sit behind the device calls of the seam (sim/hw/devices.h):
// a GPIO controller with the key matrix, zoom rocker, joystick button, LED,
// buzzer and backlight wired to its pins; the LCD controller on its bus
// lines; the joystick's converter devices; the pin-multiplexer device.
// Everything here is safe to call from any thread while the firmware runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Inputs ----------------------------------------------------------------

// The panel keys by their control names (search inquire add prev next esc
// tour-setup set-pattern speed set call-tour call-pattern setup ip call 0-9
// dot enter tele wide f1 f2 open close near far), with their matrix pins.
struct PanelKey {
    const char* name;
    int row_bit;    // group-1 pin of the row (14-21)
    int column_bit; // group-1 pin of the column (1, 2, 9, 10, 11)
};
constexpr int PANEL_KEY_COUNT = 35;
extern const std::array<PanelKey, PANEL_KEY_COUNT> kPanelKeys;

// Index into kPanelKeys, or -1 for an unknown name.
int panel_key_index(std::string_view name);
void panel_key(int index, bool down);
// Presses or releases the keys whose bits (1 << index) are set, all at once.
void panel_keys(uint64_t mask, bool down);
void panel_release_all();

// What the key scanner has seen, so that input can wait for it instead of
// guessing how long the scanner takes. The scanner reads the row lines once
// it has found a key's column, and again until the key is up: `seen` holds
// the keys that such a read found pressed since they last went down, and
// `row_reads` counts the reads.
struct KeySight {
    uint64_t seen = 0; // bit i: kPanelKeys[i]
    uint64_t row_reads = 0;
};
KeySight panel_key_sight();

enum class Rocker { off, tele, wide };
void panel_rocker(Rocker position);
// How many times the scanner has read the rocker's pins (the push-button's
// pin): a higher count than the one taken after a change means it has seen
// the new position.
uint64_t panel_zoom_reads();
void panel_button(bool down);
uint64_t panel_button_reads();

// Raw converter values: pan is the int of the pan device's ioctl, tilt the
// byte read from the tilt device. Centre is pan 128, tilt 78.
constexpr int STICK_PAN_CENTRE = 128;
constexpr int STICK_TILT_CENTRE = 78;
void panel_stick(int pan, int tilt);
void panel_stick_centre();
// How many times the sampler has read the pan converter (once a pass, just
// before the tilt converter).
uint64_t panel_stick_reads();
// Each sample gets a uniform offset in [-amplitude, amplitude]; 0 is exact.
void panel_noise(int amplitude);

// ---- Test view -------------------------------------------------------------

constexpr int LCD_ICON_NONE = -1;    // icon area blank
constexpr int LCD_ICON_UNKNOWN = -2; // something that is not one of DotIco

struct PanelState {
    std::array<std::string, 2> lcd; // the two text lines, 20 characters each
    int icon = LCD_ICON_NONE;       // DotIco index in the icon area, or the above
    bool led = false;
    bool buzzer = false;
    bool backlight = false;
    uint64_t beeps = 0;             // buzzer switch-ons so far
    std::vector<int> beep_ms;       // lengths of the last (up to 16) beeps
    uint64_t gpio_requests = 0;     // every ioctl on the GPIO device
    uint64_t lcd_bytes = 0;         // bytes latched by the LCD controller
    uint64_t lcd_commands = 0;      // of those, command bytes (RS low)
    uint64_t unknown_commands = 0;  // command bytes the model does not model
    uint64_t seq = 0;               // grows whenever something visible changes
};
PanelState panel_state();

// The 160 x 32 dots as shown (character layer and graphic layer together),
// 32 rows of 20 bytes, MSB leftmost, set bit dark. Blank while the display is
// switched off.
using LcdDots = std::array<std::array<uint8_t, 20>, 32>;
LcdDots lcd_dots();
// The graphic layer alone (GDRAM rows 0-31, words 0-9).
LcdDots lcd_graphics();
// The two text lines from the character RAM; codes outside 0x20-0x7E as '?'.
std::array<std::string, 2> lcd_text();
// Icon area: a DotIco index, LCD_ICON_NONE or LCD_ICON_UNKNOWN.
int lcd_icon();

// Every latched byte in order, while tracing is on (tests of the bus).
struct LcdByte {
    bool data; // RS high
    uint8_t value;
};
void lcd_trace(bool on); // on: starts a fresh trace
std::vector<LcdByte> lcd_trace_bytes();

// Test hook for races: the thread that latches the n-th byte from now
// (n >= 1) stops inside that bus cycle until lcd_resume(). lcd_wait_paused
// returns true once a thread is stopped there (false after the timeout).
void lcd_pause_after(uint64_t n);
bool lcd_wait_paused(int timeout_ms);
void lcd_resume();

// Current output levels and directions (1 = output) of a GPIO group.
uint32_t gpio_levels(int group);
uint32_t gpio_outputs(int group);

// ---- Set-up ----------------------------------------------------------------

// Makes opening a panel device fail with ENODEV (present = false), as on a
// board whose driver is missing. Paths as the firmware opens them.
void sim_device_present(const char* path, bool present);

// Power-on state of every model: pins inputs at 0, keys up, stick centred,
// LCD controller reset with blank memories, counters 0, all devices present,
// and the register file cleared and preset with its power-on values.
void panel_model_reset();

// Power-on values of the pin multiplexer (0x99000050 + 4 i) and of the
// pull-control registers of group 1: the register file's contents at start
// and after regfile_reset.
constexpr std::array<uint32_t, 6> kPinMuxPowerOn = {0x5555AAFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                    0x00000000, 0x0000FFFF, 0x00000000};
constexpr uint32_t kPull18PowerOn = 0x00000003;
constexpr uint32_t kPull1CPowerOn = 0x00000001;

// Registers the panel's commands with the keyboard's control socket.
void panel_control_register();
