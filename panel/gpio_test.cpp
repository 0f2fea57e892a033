// GPIO access, the panel circuits and the panel start-up on the bench models.
#include "lan/net_status.h"
#include "panel/lcd_test_fixture.h"
#include "sim/backend/register_file.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <thread>

using ::testing::HasSubstr;

namespace {

// The key codes of the panel (columns reading + rows reading).
const std::pair<const char*, uint32_t> kKeyCodes[] = {
    {"search", 0x3F8E0C},     {"inquire", 0x3F8E0A},     {"add", 0x3F8C0E},
    {"prev", 0x3F8A0E},       {"esc", 0x3F860E},         {"tour-setup", 0x3F4E0C},
    {"set-pattern", 0x3F4E0A}, {"speed", 0x3F4C0E},      {"next", 0x3F4A0E},
    {"set", 0x3F460E},        {"call-tour", 0x3ECE0C},   {"call-pattern", 0x3ECE0A},
    {"setup", 0x3ECC0E},      {"ip", 0x3ECA0E},          {"call", 0x3EC60E},
    {"4", 0x3DCE0C},          {"7", 0x3DCE0A},           {"dot", 0x3DCA0E},
    {"1", 0x3DC60E},          {"5", 0x3BCE0C},           {"8", 0x3BCE0A},
    {"0", 0x3BCA0E},          {"2", 0x3BC60E},           {"6", 0x37CE0C},
    {"9", 0x37CE0A},          {"enter", 0x37CA0E},       {"3", 0x37C60E},
    {"tele", 0x2FCE0C},       {"open", 0x2FCE0A},        {"f1", 0x2FCA0E},
    {"near", 0x2FC60E},       {"wide", 0x1FCE0C},        {"close", 0x1FCE0A},
    {"f2", 0x1FCA0E},         {"far", 0x1FC60E},
};

// One scan as the key scanner makes it: rows driven low, columns read; then
// the columns driven as read, rows read. Restores the idle configuration.
uint32_t scan()
{
    RowOutput(0);
    ColumnInput();
    const int columns = GetColumnValue();
    if (columns == static_cast<int>(GPIO1_COLUMNS))
        return static_cast<uint32_t>(columns) | GPIO1_ROWS;
    ColumnOutput(static_cast<uint32_t>(columns));
    RowInput();
    const int rows = GetRowValue();
    RowOutput(0);
    ColumnInput();
    return static_cast<uint32_t>(columns) + static_cast<uint32_t>(rows);
}

} // namespace

TEST_F(PanelTest, EveryKeyGivesItsCodeAndOnlyItsCode)
{
    ASSERT_EQ(std::size(kKeyCodes), static_cast<size_t>(PANEL_KEY_COUNT));
    EXPECT_EQ(scan(), GPIO1_COLUMNS | GPIO1_ROWS); // idle: all high
    for (const auto& [name, code] : kKeyCodes) {
        SCOPED_TRACE(name);
        const int key = panel_key_index(name);
        ASSERT_GE(key, 0);
        panel_key(key, true);
        EXPECT_EQ(scan(), code);
        panel_key(key, false);
        EXPECT_EQ(GetColumnValue(), static_cast<int>(GPIO1_COLUMNS));
    }
    EXPECT_EQ(panel_key_index("nope"), -1);
}

TEST_F(PanelTest, TwoKeysOfOneRowClearTwoColumnBits)
{
    panel_key(panel_key_index("search"), true);
    panel_key(panel_key_index("esc"), true);
    RowOutput(0);
    ColumnInput();
    EXPECT_EQ(GetColumnValue(), 0xE0E & ~(1 << 1) & ~(1 << 11));
    // Rows stay low through both keys until both are released.
    ColumnOutput(static_cast<uint32_t>(GetColumnValue()));
    RowInput();
    EXPECT_EQ(GetRowValue(), 0x3FC000 & ~(1 << 14));
    panel_key(panel_key_index("search"), false);
    EXPECT_EQ(GetRowValue(), 0x3FC000 & ~(1 << 14));
    panel_release_all();
    EXPECT_EQ(GetRowValue(), 0x3FC000);
}

TEST_F(PanelTest, ThreeKeysInAnLJoinAThirdLine)
{
    // search (1.14/1.1), tour-setup (1.15/1.1) and set-pattern (1.15/1.2):
    // with rows low, column 1.2 is pulled low through two keys in a chain.
    for (const char* k : {"search", "tour-setup", "set-pattern"})
        panel_key(panel_key_index(k), true);
    RowOutput(0);
    ColumnInput();
    EXPECT_EQ(GetColumnValue(), 0xE0E & ~0x6);
}

TEST_F(PanelTest, RockerAndButtonReadings)
{
    const struct {
        Rocker rocker;
        bool button;
        int zoom;
        int joystick;
    } cases[] = {
        {Rocker::off, false, 0x180, 0},
        {Rocker::tele, false, 0x080, 0},
        {Rocker::wide, true, 0x100, 0x40},
        {Rocker::off, true, 0x180, 0x40},
    };
    ASSERT_EQ(gpio_request(GPIO_SET_INPUTS, 0, 0, 0x1C0, 0x1C0), 0);
    for (const auto& c : cases) {
        panel_rocker(c.rocker);
        panel_button(c.button);
        EXPECT_EQ(GetZoomValue(), c.zoom);
        EXPECT_EQ(GetJoystickButton(), c.joystick);
    }
}

TEST_F(PanelTest, ReadReportsOnlyTheMaskedPins)
{
    // Every other pin of group 1 driven high, and a raw request so that the
    // model itself is checked, not the operation's own masking.
    ASSERT_EQ(gpio_request(GPIO_WRITE_OUTPUTS, 0xFFFFFFFF, 0xFFFFFFFF, ~0x1C0u, ~0x1C0u), 0);
    ASSERT_EQ(gpio_request(GPIO_SET_INPUTS, 0, 0, 0x180, 0x180), 0);
    GpioRequest req{};
    req.mask[1] = 0x180;
    req.level[0] = req.level[1] = req.level[2] = 0xFFFFFFFF;
    ASSERT_EQ(dev_ioctl(fd_gpio, GPIO_READ_INPUTS, &req), 0);
    EXPECT_EQ(req.level[1], 0x180u);
    EXPECT_EQ(req.level[0], 0u);
    panel_rocker(Rocker::tele);
    EXPECT_EQ(GetZoomValue(), 0x80);
}

TEST_F(PanelTest, WriteChangesOnlyTheMaskedPins)
{
    LED_ON();
    BUZZER_ON();
    BackLightON();
    EN_High();
    RS_High();
    const uint32_t before = gpio_levels(1);
    const uint64_t bytes = panel_state().lcd_bytes;
    LED_OFF();
    EXPECT_EQ(gpio_levels(1), before & ~GPIO1_LED);
    const PanelState s = panel_state();
    EXPECT_FALSE(s.led);
    EXPECT_TRUE(s.buzzer);
    EXPECT_TRUE(s.backlight);
    EXPECT_EQ(s.lcd_bytes, bytes); // no EN edge
}

TEST_F(PanelTest, UnknownRequestFailsWithEinval)
{
    GpioRequest req{};
    errno = 0;
    EXPECT_EQ(dev_ioctl(fd_gpio, 0x40186704UL, &req), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(PanelTest, BuzzerBeepsAreCountedWithTheirLength)
{
    const uint64_t seq = panel_state().seq;
    BUZZER_ON();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    BUZZER_OFF();
    BUZZER_OFF(); // no edge, no beep
    BUZZER_ON();
    BUZZER_OFF();
    const PanelState s = panel_state();
    EXPECT_EQ(s.beeps, 2u);
    ASSERT_EQ(s.beep_ms.size(), 2u);
    EXPECT_GE(s.beep_ms[0], 30);
    EXPECT_LT(s.beep_ms[1], 30);
    EXPECT_FALSE(s.buzzer);
    EXPECT_GT(s.seq, seq);
}

class PanelStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel_model_reset();
        g_net_status = 1;
        lcd_draw_mode = 0;
        lcd_busy = 0;
    }
    void TearDown() override
    {
        if (fd_gpio >= 0)
            dev_close(fd_gpio);
        fd_gpio = -1;
        lcd_gpio_fd = -1;
        g_net_status = 0;
    }
};

TEST_F(PanelStartTest, InitGpioSetsRegistersLcdAndOutputs)
{
    testing::internal::CaptureStdout();
    lcd_trace(true);
    ASSERT_EQ(init_gpio(), 0);
    lcd_trace(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("*************Init GPIO*************\n"));
    EXPECT_THAT(out, HasSubstr("LCD init succeed.\n"));
    EXPECT_THAT(out, HasSubstr("Zoom init succeed.\n"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("Loading...")));

    const auto regs = regfile_snapshot();
    const uint32_t mux54 = kPinMuxPowerOn[1] & 0x000303FF;
    const uint32_t mux58 = kPinMuxPowerOn[2] & 0xFF000003 & ~0x1C000003u;
    EXPECT_EQ(regs.at(0x99000054), mux54);
    EXPECT_EQ(regs.at(0x99000058), mux58);
    EXPECT_EQ(regs.at(0x99000050), kPinMuxPowerOn[0] & ~0xFFu);
    EXPECT_EQ(regs.at(0x99000060), kPinMuxPowerOn[4] & ~0xFFFu);
    EXPECT_EQ(regs.at(0x99700018), kPull18PowerOn | 0x1C0);
    EXPECT_EQ(regs.at(0x9970001C), kPull1CPowerOn | 0x180);

    const PanelState s = panel_state();
    EXPECT_TRUE(s.backlight);
    EXPECT_FALSE(s.buzzer);
    EXPECT_EQ(s.beeps, 0u);
    EXPECT_EQ(s.unknown_commands, 0u);
    // The controller start-up, then the logo as the first drawing.
    const std::vector<LcdByte> bus = lcd_trace_bytes();
    const uint8_t start[] = {0x30, 0x03, 0x0C, 0x01, 0x06, 0x34, 0x36};
    ASSERT_GE(bus.size(), std::size(start) + 704);
    for (size_t i = 0; i < std::size(start); ++i)
        EXPECT_EQ(bus[i].value, start[i]) << i;
    for (int y = 0; y < 32; ++y) {
        const LcdByte* row = &bus[std::size(start) + 22 * y];
        EXPECT_EQ(row[0].value, 0x80 + y);
        EXPECT_EQ(row[1].value, 0x80);
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(row[2 + x].value, DotLogo[20 * y + x]) << "row " << y;
    }
    // The logo stays up (the user interface draws the start screen over it
    // afterwards) and the button and rocker are inputs.
    const LcdDots g = lcd_graphics();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(g[y][x], DotLogo[20 * y + x]) << "row " << y;
    EXPECT_EQ(gpio_outputs(1) & 0x1C0, 0u);
    EXPECT_EQ(GetZoomValue(), 0x180);
}

TEST_F(PanelStartTest, MissingGpioDeviceEndsTheStartUp)
{
    sim_device_present("/dev/ftgpio_irq", false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_gpio(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Can't open /dev/ftgpio_irq.\n"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("LCD init succeed.")));
    EXPECT_EQ(panel_state().lcd_bytes, 0u);
}

TEST_F(PanelStartTest, UnreadablePinMuxLeavesTheMuxRegistersAlone)
{
    sim_device_present("/dev/gpio_pin_mux", false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_gpio(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Can not open /dev/gpio_pin_mux\n"));
    for (const RegisterWrite& w : regfile_writes())
        EXPECT_FALSE(w.addr >= 0x99000050 && w.addr < 0x99000068) << std::hex << w.addr;
    // The pull registers and the panel itself are still set up.
    EXPECT_EQ(regfile_snapshot().at(0x99700018), kPull18PowerOn | 0x1C0);
    EXPECT_TRUE(panel_state().backlight);
}

TEST_F(PanelStartTest, NetworkWaitCountsPassesUntilTheNetworkIsUp)
{
    g_net_status = 0;
    std::thread up([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        g_net_status = 1;
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_gpio(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    up.join();
    EXPECT_THAT(out, HasSubstr("Loading...Status=0,Counter=1\nLoading...Status=0,Counter=2\n"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("Counter=3")));
}

TEST_F(PanelTest, ScanningAndDrawingOnTwoThreadsDoNotDisturbEachOther)
{
    // The key scanner and the LCD driver share group 1 without a lock: each
    // request changes only its own pins.
    panel_key(panel_key_index("enter"), true);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread scanner([&] {
        while (!stop) {
            if (scan() != 0x37CA0E)
                ++wrong;
            LED_ON();
            LED_OFF();
        }
    });
    for (int i = 0; i < 5; ++i) {
        DisplayString(1, 1, "ABCDEFGHIJKLMNOPQRSTabcdefghijklmnopqrst");
        DisplayIco(DotIco[ICO_ENTER]);
    }
    stop = true;
    scanner.join();
    EXPECT_EQ(wrong.load(), 0);
    const auto text = lcd_text();
    EXPECT_EQ(text[0], "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(text[1], "abcdefghijklmnopqrst");
    EXPECT_EQ(lcd_icon(), ICO_ENTER);
    EXPECT_EQ(panel_state().unknown_commands, 0u);
}
