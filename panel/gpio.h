// GPIO access of the front panel and its simple outputs.
//
// Every panel line except the joystick axes is a pin of the SoC's GPIO
// controller, reached through one character device, /dev/ftgpio_irq, with a
// 24-byte request record and three requests. The pin assignment:
//   group 0: 0.0-0.3 LCD D0-D3, 0.19-0.22 LCD D4-D7
//   group 1: 1.1 1.2 1.3 1.9 1.10 1.11 key columns, 1.5 LED, 1.6 joystick
//            button, 1.7 1.8 zoom rocker, 1.12 LCD backlight, 1.13 buzzer,
//            1.14-1.21 key rows, 1.25 1.26 1.27 LCD EN RW RS
#pragma once

#include <cstddef>
#include <cstdint>

// The request record: pin masks of groups 0, 1, 2 followed by the levels of
// the same groups. Group 2 is never used by the panel and stays zero.
struct __attribute__((packed)) GpioRequest {
    uint32_t mask[3];
    uint32_t level[3];
};
static_assert(sizeof(GpioRequest) == 24, "GPIO request record is 24 bytes");
static_assert(offsetof(GpioRequest, mask) == 0, "masks first");
static_assert(offsetof(GpioRequest, level) == 12, "levels after the masks");

// ioctl codes: 24-byte write requests of type 'g', numbers 1 to 3.
constexpr unsigned long GPIO_WRITE_OUTPUTS = 0x40186701UL; // masked pins -> outputs at level
constexpr unsigned long GPIO_SET_INPUTS = 0x40186702UL;    // masked pins -> inputs
constexpr unsigned long GPIO_READ_INPUTS = 0x40186703UL;   // levels of masked pins -> level words

// Group-1 masks of the panel lines.
constexpr uint32_t GPIO1_COLUMNS = 0x00000E0E;
constexpr uint32_t GPIO1_LED = 0x00000020;
constexpr uint32_t GPIO1_JOYSTICK_BUTTON = 0x00000040;
constexpr uint32_t GPIO1_ZOOM = 0x00000180;
constexpr uint32_t GPIO1_BACKLIGHT = 0x00001000;
constexpr uint32_t GPIO1_BUZZER = 0x00002000;
constexpr uint32_t GPIO1_ROWS = 0x003FC000;
constexpr uint32_t GPIO1_LCD_EN = 0x02000000;
constexpr uint32_t GPIO1_LCD_RW = 0x04000000;
constexpr uint32_t GPIO1_LCD_RS = 0x08000000;
// Group-0 masks of the LCD data lines.
constexpr uint32_t GPIO0_LCD_D0_D3 = 0x0000000F;
constexpr uint32_t GPIO0_LCD_D4_D7 = 0x00780000;

// Open handle of /dev/ftgpio_irq (non-blocking), -1 until init_gpio opened
// it. Set once at start-up, before the panel threads start.
extern int fd_gpio;

// One request on fd_gpio with a freshly zeroed record holding the given
// masks and levels. Returns the ioctl result (0, or -1 with errno set).
int gpio_request(unsigned long code, uint32_t mask0, uint32_t level0, uint32_t mask1,
                 uint32_t level1);

// Panel operations, each one request on fd_gpio. The write operations report
// a failure through perror ("buzzer IOCTL err!\n" for the buzzer,
// "IOCTL err!\n" otherwise) and are not retried.
void LED_ON();
void LED_OFF();
void BUZZER_ON();
void BUZZER_OFF();
// Read operations: the group-1 level word of the masked pins, or -1.
int GetJoystickButton(); // mask 0x40: 0x40 while the button is pressed
int GetZoomValue();      // mask 0x180: 0x180 idle, 0x80 tele, 0x100 wide
int GetColumnValue();    // mask 0xE0E
int GetRowValue();       // mask 0x3FC000
void ColumnInput();
void RowInput();
void ColumnOutput(uint32_t level);
void RowOutput(uint32_t level);

// Panel start-up: pin multiplexer, pull-ups, GPIO device, LCD and logo,
// inputs, buzzer off, and a wait of up to 20 s for the network.
// Returns 0, or -1 when the GPIO device cannot be opened or the input set-up
// fails.
int init_gpio();
