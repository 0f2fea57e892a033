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

// One key of the matrix: its code (column reading + row reading), its name
// on the bench's panel, and its handler (digit keys: KeyboardNumber with
// `digit`).
struct KeyEntry {
    int code;
    const char* name;
    void (*handler)();
    char digit;
};
constexpr int KEY_COUNT = 35;
extern const KeyEntry KeyTable[KEY_COUNT];

// The entry of a key code, or null for a code of no single key.
const KeyEntry* key_lookup(int code);
// Runs the handler of a key code; false when the code is no key.
bool key_dispatch(int code);

// The key beep (only with the key sound on): 100 ms of buzzer.
void key_beep();

// The scanner thread.
void* thread_key_scan(void* arg);

// What the scanner calls: the handlers of the rocker, the push-button, a
// key code, a release and the reconnection. Tests replace them to count the
// calls; the defaults are the real handlers.
struct KeyScanCalls {
    void (*tele)();
    void (*wide)();
    void (*stop)();
    void (*auto_pan)();
    bool (*key)(int code);
    void (*uplift)();
    void (*reconnect)();
};
extern KeyScanCalls g_key_scan_calls;

// Key handlers.
void KeyboardSearch();
void KeyboardInquire();
void KeyboardAdd();
void KeyboardPrev();
void KeyboardNext();
void KeyboardSetTours();
void KeyboardSetPattern();
void KeyboardSpeed();
void KeyboardSet();
void KeyboardCallTour();
void KeyboardCallPattern();
void KeyboardSetup();
void KeyboardIP();
void KeyboardCall();
void KeyboardTele();
void KeyboardWide();
void KeyboardOpen();
void KeyboardClose();
void KeyboardNear();
void KeyboardFar();
void KeyboardF1();
void KeyboardF2();
void KeyboardAuto();
void KeyboardUplift();
