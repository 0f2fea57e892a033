// The LCD bus driver on the bench's GPIO and controller models.
#include "panel/lcd_test_fixture.h"
#include "sim/backend/register_file.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;

TEST_F(PanelTest, EveryByteIsSixRequestsAndWritesBothNibbles)
{
    // After a byte with both nibbles set, bytes with one nibble zero must
    // still latch exactly: a skipped nibble write would leave old bits.
    const uint64_t before = panel_state().gpio_requests;
    EXPECT_EQ(bus_of([] {
                  WriteData(0xFF);
                  WriteData(0x0F);
                  WriteData(0xFF);
                  WriteData(0xF0);
                  WriteCommand(0x00);
                  WriteData(0x1A5); // only the low 8 bits count
              }),
              "dff d0f dff df0 c00 da5");
    // Each byte: RS, RW, low nibble, high nibble, EN high, EN low.
    EXPECT_EQ(panel_state().gpio_requests - before, 6u * 6u);
}

TEST_F(PanelTest, InstructionSetSwitchesAreSentOnlyWhenNeeded)
{
    EXPECT_EQ(bus_of([] {
                  EnableDraw();
                  EnableDraw();
              }),
              "c34 c36");
    EXPECT_EQ(bus_of([] {
                  EnableBaseCMD();
                  EnableDraw();
              }),
              "c30 c34 c36");
    EXPECT_EQ(bus_of([] { EnableBaseCMD(); }), "c30");
}

TEST_F(PanelTest, InitLcdRunsTheControllerStartUp)
{
    EXPECT_EQ(bus_of([] { InitLCD(); }), "c30 c03 c0c c01 c06");
    EXPECT_EQ(panel_state().unknown_commands, 0u);
}

TEST_F(PanelTest, InitGpioLcdSetsThePinMuxAndTheBacklight)
{
    regfile_reset();
    testing::internal::CaptureStdout();
    Init_GPIO_LCD(fd_gpio);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("*******Init LCD GPIO--parallel********\n"));
    const auto regs = regfile_snapshot();
    EXPECT_EQ(regs.at(0x99000050), kPinMuxPowerOn[0] & ~0xFFu);
    EXPECT_EQ(regs.at(0x99000060), kPinMuxPowerOn[4] & ~0xFFFu);
    EXPECT_EQ(regs.at(0x99000058), kPinMuxPowerOn[2] & ~0x1C000003u);
    EXPECT_TRUE(panel_state().backlight);
}

TEST_F(PanelTest, NegativeHandleStopsBeforeAnyRegisterWrite)
{
    regfile_reset();
    testing::internal::CaptureStdout();
    Init_GPIO_LCD(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Can't open /dev/ftgpio_irq.\n"));
    EXPECT_TRUE(regfile_writes().empty());
    EXPECT_FALSE(panel_state().backlight);

    // The byte writes then fail one by one with their prefixes.
    testing::internal::CaptureStderr();
    WriteCommand(0x30);
    WriteData(0x41);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("rs l IOCTL err!\n"));
    EXPECT_THAT(err, HasSubstr("rs h IOCTL err!\n"));
    EXPECT_THAT(err, HasSubstr("IOCTL err!\n"));
}

TEST_F(PanelTest, MissingPinMuxDeviceIsReportedAndTheMuxIsLeftAlone)
{
    regfile_reset();
    sim_device_present("/dev/gpio_pin_mux", false);
    testing::internal::CaptureStdout();
    Init_GPIO_LCD(fd_gpio);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Can not open /dev/gpio_pin_mux\n"));
    EXPECT_THAT(out, HasSubstr("read pin_mux_fd_gpio failed\n"));
    // Zeroed words written back would take other pins' functions away.
    const auto regs = regfile_snapshot();
    EXPECT_EQ(regs.at(0x99000050), kPinMuxPowerOn[0]);
    EXPECT_EQ(regs.at(0x99000058), kPinMuxPowerOn[2]);
    EXPECT_TRUE(regfile_writes().empty());
    EXPECT_TRUE(panel_state().backlight);
}

TEST_F(PanelTest, UnmodelledCommandsAreCountedAndHarmless)
{
    DisplayString(1, 1, "KEEP");
    const uint64_t before = panel_state().unknown_commands;
    // CGRAM address, cursor shift, display with cursor on; then in the
    // extended set: standby, scroll address.
    for (int c : {0x40, 0x10, 0x0E})
        WriteCommand(c);
    EnableDraw();
    for (int c : {0x01, 0x44})
        WriteCommand(c);
    // 0x0E counts for its cursor bit but still switches the display on.
    EXPECT_EQ(panel_state().unknown_commands - before, 5u);
    EnableBaseCMD();
    DisplayString(2, 1, "STILL");
    EXPECT_EQ(lcd_text()[0].substr(0, 4), "KEEP");
    EXPECT_EQ(lcd_text()[1].substr(0, 5), "STILL");

    // Display off blanks the dots but keeps the memories.
    WriteCommand(0x08);
    EXPECT_EQ(lcd_dots(), LcdDots{});
    WriteCommand(0x0C);
    EXPECT_NE(lcd_dots(), LcdDots{});
}
