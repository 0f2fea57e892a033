// LCD bus driver: each line change is one write-outputs request.
#include "panel/lcd.h"

#include "panel/gpio.h"
#include "panel/gpio_pinmux.h"
#include "platform/platform.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

int lcd_gpio_fd = -1;
std::atomic<int> lcd_draw_mode{0};
std::atomic<int> lcd_busy{0};

namespace {

void line_write(uint32_t mask0, uint32_t level0, uint32_t mask1, uint32_t level1,
                const char* error_prefix)
{
    GpioRequest req{};
    req.mask[0] = mask0;
    req.mask[1] = mask1;
    req.level[0] = level0;
    req.level[1] = level1;
    if (dev_ioctl(lcd_gpio_fd, GPIO_WRITE_OUTPUTS, &req) < 0)
        std::perror(error_prefix);
}

// The EN pulse width. A timed wait rather than a sleep: a sleeping thread
// comes back tens of microseconds late, which would make every byte many
// times slower than the controller needs.
void delay_5us()
{
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 5000);
}

} // namespace

void RS_High() { line_write(0, 0, GPIO1_LCD_RS, GPIO1_LCD_RS, "rs h IOCTL err!\n"); }
void RS_Low() { line_write(0, 0, GPIO1_LCD_RS, 0, "rs l IOCTL err!\n"); }
void EN_High() { line_write(0, 0, GPIO1_LCD_EN, GPIO1_LCD_EN, "IOCTL err!\n"); }
void EN_Low() { line_write(0, 0, GPIO1_LCD_EN, 0, "IOCTL err!\n"); }
void RW_Low() { line_write(0, 0, GPIO1_LCD_RW, 0, "IOCTL err!\n"); }
void BackLightON() { line_write(0, 0, GPIO1_BACKLIGHT, GPIO1_BACKLIGHT, "rs h IOCTL err!\n"); }

void Init_GPIO_LCD(int handle)
{
    std::printf("*******Init LCD GPIO--parallel********\n");
    uint32_t mux[PIN_MUX_WORDS];
    const bool mux_read = read_pin_mux(mux);

    lcd_gpio_fd = handle;
    if (handle < 0) {
        std::printf("Can't open /dev/ftgpio_irq.\n");
        return;
    }
    if (mux_read) {
        reg_write(0x99000050, mux[0] & ~0x000000FFu);
        reg_write(0x99000060, mux[4] & ~0x00000FFFu);
        reg_write(0x99000058, mux[2] & ~((1u << 26) | (1u << 27) | (1u << 28) | 0x3u));
    }
    BackLightON();
}

void SendByte(int byte)
{
    const auto b = static_cast<uint32_t>(byte) & 0xFF;
    RW_Low();
    line_write(GPIO0_LCD_D0_D3, b & 0x0F, 0, 0, "IOCTL err!\n");
    line_write(GPIO0_LCD_D4_D7, (b & 0xF0) << 15, 0, 0, "IOCTL err!\n");
    EN_High();
    delay_5us();
    EN_Low();
}

void WriteCommand(int byte)
{
    RS_Low();
    SendByte(byte);
}

void WriteData(int byte)
{
    RS_High();
    SendByte(byte);
}

void EnableBaseCMD()
{
    lcd_draw_mode = 0;
    WriteCommand(0x30);
}

void EnableExpandCMD() { WriteCommand(0x34); }

void EnableDraw()
{
    if (lcd_draw_mode == 0) {
        lcd_draw_mode = 1;
        EnableExpandCMD();
        WriteCommand(0x36);
    }
}

void InitLCD()
{
    usleep(50000);
    WriteCommand(0x30);
    usleep(1000);
    WriteCommand(0x03);
    usleep(1000);
    WriteCommand(0x0C);
    usleep(1000);
    WriteCommand(0x01);
    usleep(1000);
    WriteCommand(0x06);
    usleep(1000);
}
