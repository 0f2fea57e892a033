// The key scanner: key matrix, zoom rocker and joystick push-button, polled
// every 2 ms on one thread that also runs every key handler.
#pragma once

#include <atomic>
#include <cstdint>

// The scan loop runs while this is non-zero.
extern std::atomic<int> KeyScanFlag;
// 1 while the network-broken text is up and a reconnection is due.
extern std::atomic<int> NetBrokenFlag;

// Idle reading of the columns and of the zoom rocker, and the rows' reading
// with every row high.
constexpr int KEY_COLUMNS_IDLE = 0xE0E;
constexpr int KEY_ROWS_IDLE = 0x3FC000;
constexpr int ZOOM_IDLE = 0x180;
constexpr int ZOOM_TELE = 0x80;
constexpr int ZOOM_WIDE = 0x100;
constexpr int JOYSTICK_BUTTON_PRESSED = 0x40;

// The key beep (only with the key sound on): 100 ms of buzzer.
void key_beep();

// The scanner thread.
void* thread_key_scan(void* arg);

// What the scanner calls: the handlers of the rocker, the push-button, a
// key code, a release, the network-broken screen and the reconnection. The
// scanner only reports; what a key means is decided above it, so the
// program installs its handlers here before the scanner starts (tests
// install counters). A call left empty is skipped.
struct KeyScanCalls {
    void (*tele)();
    void (*wide)();
    void (*stop)();
    void (*auto_pan)();
    bool (*key)(int code);
    void (*uplift)();
    void (*reconnect)();
    void (*network_broken)();
};
extern KeyScanCalls g_key_scan_calls;
