// Text, glyph and icon rendering on the 160 x 32 dot LCD.
//
// Screen model: two lines of 20 half-width columns (8 x 16 characters drawn
// by the controller from its font ROM), grouped in pairs into ten 16 x 16
// cells per line. Column k lies in cell (k + 1) / 2. The graphic layer is
// shown over the characters; the icon area is cells 9 and 10 of line 2.
//
// Every drawing operation returns an int that carries no meaning. A call made
// while another drawing call runs (on any thread) is dropped.
#pragma once

#include "panel/icons.h"
#include "panel/lcd.h"
#include "panel/logo.h"

// Character-RAM addresses of line 1 cells 1-10, then line 2 cells 1-10.
extern const unsigned char LcdLineAddr[20];
// The byte last written to each half-width position, (line-1)*20 + (k-1).
extern unsigned char LcdTextShadow[40];

int DisplayString(int line, int column, const char* text);
int DisplayChar(int line, int column, char ch);
int LcmClearStr(int fill);  // callers pass 32
int LcmClearBMP(int fill);  // callers pass 0
int LcmClearIco(int fill);  // callers pass 0
int DisplayIco(const unsigned char* bitmap);  // 64 bytes, e.g. DotIco[ICO_UP]
int DisplayLogo(const unsigned char* bitmap); // 640 bytes, DotLogo

// Takes lcd_busy for the lifetime of the object if it was free.
class LcdBusyGuard {
public:
    LcdBusyGuard() : taken_(lcd_busy.exchange(1, std::memory_order_acquire) == 0) {}
    ~LcdBusyGuard()
    {
        if (taken_)
            lcd_busy.store(0, std::memory_order_release);
    }
    LcdBusyGuard(const LcdBusyGuard&) = delete;
    LcdBusyGuard& operator=(const LcdBusyGuard&) = delete;
    bool taken() const { return taken_; }

private:
    bool taken_;
};
