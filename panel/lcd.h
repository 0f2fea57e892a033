// Driver of the LCD module: an ST7920-type controller on an 8-bit parallel
// bus made of GPIO lines (data D0-D7, RS, RW, EN, backlight). One byte is six
// GPIO requests: RW low, low nibble, high nibble, EN high, 5 us, EN low.
#pragma once

#include <atomic>

// Copy of the GPIO device handle, given to Init_GPIO_LCD.
extern int lcd_gpio_fd;
// 1 while the controller is in the extended set with graphics on.
extern std::atomic<int> lcd_draw_mode;
// Drawing guard: taken with an atomic exchange by every drawing operation
// and released on every exit (see LcdBusyGuard in panel/text.h).
extern std::atomic<int> lcd_busy;

void Init_GPIO_LCD(int handle);
void InitLCD();
void SendByte(int byte);
void WriteCommand(int byte); // RS low, then the bus cycle (low 8 bits used)
void WriteData(int byte);    // RS high, then the bus cycle (low 8 bits used)
void EnableBaseCMD();        // clears lcd_draw_mode, sends 0x30
void EnableExpandCMD();      // sends 0x34
void EnableDraw();           // 0x34 0x36 unless lcd_draw_mode is already set
void BackLightON();
void RS_High();
void RS_Low();
void EN_High();
void EN_Low();
void RW_Low();
