// The panel's control-socket commands, through the server's dispatcher.
#include "panel/lcd_test_fixture.h"
#include "sim/backend/control_server.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using nlohmann::json;

namespace {

json request(const std::string& line) { return json::parse(control_dispatch(line)); }

} // namespace

// Keys named in one request go down (and up) together; a bad name changes
// nothing.
TEST_F(PanelTest, SeveralKeysInOneRequestChangeAtOnce)
{
    // Two keys on different rows and columns.
    const PanelKey& a = kPanelKeys[panel_key_index("1")];
    const PanelKey* b = nullptr;
    for (const PanelKey& k : kPanelKeys)
        if (b == nullptr && k.row_bit != a.row_bit && k.column_bit != a.column_bit)
            b = &k;
    ASSERT_NE(b, nullptr);
    const auto columns = [] {
        RowOutput(0);
        ColumnInput();
        return GetColumnValue();
    };
    const int both_columns = 0xE0E & ~((1 << a.column_bit) | (1 << b->column_bit));

    EXPECT_FALSE(request(std::string("key down 1 nokey ") + b->name)["ok"]);
    EXPECT_EQ(columns(), 0xE0E);
    EXPECT_TRUE(request(std::string("key down 1 ") + b->name)["ok"]);
    EXPECT_EQ(columns(), both_columns);
    EXPECT_TRUE(request(std::string("key up ") + b->name + " 1")["ok"]);
    EXPECT_EQ(columns(), 0xE0E);
}

// "key seen" follows the scanner's steps: the key counts as read once a row
// read after its column was found shows it, and a new press starts unread.
TEST_F(PanelTest, KeySeenTellsWhetherTheScannerHasReadTheKey)
{
    const auto sight = [](const char* key) { return request(std::string("key seen ") + key); };
    const auto read_rows = [] {
        RowOutput(0);
        ColumnInput();
        const int columns = GetColumnValue();
        ColumnOutput(static_cast<uint32_t>(columns));
        RowInput();
        return GetRowValue();
    };
    EXPECT_FALSE(sight("nokey")["ok"]);
    const uint64_t reads = sight("1")["row_reads"];

    EXPECT_TRUE(request("key down 1")["ok"]);
    EXPECT_EQ(sight("1")["seen"], false);
    RowOutput(0);
    ColumnInput();
    GetColumnValue(); // finding the column is not reading the key
    EXPECT_EQ(sight("1")["seen"], false);
    read_rows();
    EXPECT_EQ(sight("1")["seen"], true);
    EXPECT_EQ(sight("enter")["seen"], false) << "only the key that is down";
    EXPECT_EQ(sight("1")["row_reads"], reads + 1);

    EXPECT_TRUE(request("key up 1")["ok"]);
    GetRowValue(); // the scanner's wait for the release
    EXPECT_EQ(sight("1")["row_reads"], reads + 2);
    EXPECT_TRUE(request("key down 1")["ok"]);
    EXPECT_EQ(sight("1")["seen"], false) << "a new press is unread";
    EXPECT_TRUE(request("key up 1")["ok"]);
}

TEST_F(PanelTest, InputCommandsDriveTheCircuits)
{
    EXPECT_TRUE(request("key down enter")["ok"]);
    RowOutput(0);
    ColumnInput();
    EXPECT_EQ(GetColumnValue(), 0xE0E & ~(1 << 10));
    EXPECT_TRUE(request("key release-all")["ok"]);
    EXPECT_EQ(GetColumnValue(), 0xE0E);

    ASSERT_EQ(gpio_request(GPIO_SET_INPUTS, 0, 0, 0x1C0, 0x1C0), 0);
    const uint64_t zoom_reads = request("rocker wide")["zoom_reads"];
    EXPECT_EQ(request("rocker reads")["zoom_reads"], zoom_reads) << "unread until the scanner reads";
    const uint64_t button_reads = request("button down")["button_reads"];
    EXPECT_EQ(GetZoomValue(), 0x100);
    EXPECT_EQ(request("rocker reads")["zoom_reads"], zoom_reads + 1);
    GetRowValue(); // other pins of the group are neither
    EXPECT_EQ(request("rocker reads")["zoom_reads"], zoom_reads + 1);
    EXPECT_EQ(request("button reads")["button_reads"], button_reads);
    EXPECT_EQ(GetJoystickButton(), 0x40);
    EXPECT_EQ(request("button reads")["button_reads"], button_reads + 1);

    const uint64_t stick_reads = request("stick 160 60")["stick_reads"];
    const int pan_fd = dev_open("/dev/ftsar_adc010_0_key", O_RDONLY);
    const int tilt_fd = dev_open("/dev/ftsar_adc010_0_dry", O_RDONLY);
    int pan = 0;
    unsigned char tilt = 0;
    ASSERT_EQ(dev_ioctl(pan_fd, 0x80045301UL, &pan), 0);
    ASSERT_EQ(dev_read(tilt_fd, &tilt, 1), 1);
    EXPECT_EQ(pan, 160);
    EXPECT_EQ(tilt, 60);
    EXPECT_EQ(request("stick reads")["stick_reads"], stick_reads + 1) << "one pan read, one pass";
    EXPECT_TRUE(request("stick centre")["ok"]);
    ASSERT_EQ(dev_ioctl(pan_fd, 0x80045301UL, &pan), 0);
    EXPECT_EQ(pan, STICK_PAN_CENTRE);

    // Noise stays within its amplitude and does vary the samples.
    EXPECT_TRUE(request("noise 3")["ok"]);
    int lowest = 1000, highest = -1000;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(dev_ioctl(pan_fd, 0x80045301UL, &pan), 0);
        lowest = std::min(lowest, pan);
        highest = std::max(highest, pan);
    }
    EXPECT_GE(lowest, STICK_PAN_CENTRE - 3);
    EXPECT_LE(highest, STICK_PAN_CENTRE + 3);
    EXPECT_LT(lowest, highest);
    dev_close(pan_fd);
    dev_close(tilt_fd);
}

TEST_F(PanelTest, BadInputCommandsAreRefused)
{
    for (const char* line : {"key down nope", "key sideways enter", "key", "rocker up", "button",
                             "stick 1", "stick x 3", "stick 99999999999 1", "noise -1"}) {
        SCOPED_TRACE(line);
        const json r = request(line);
        EXPECT_FALSE(r["ok"]);
        EXPECT_TRUE(r["error"].is_string());
    }
}

TEST_F(PanelTest, StateDotsAndRegistersShowThePanel)
{
    BackLightON();
    LED_ON();
    DisplayString(1, 1, "HELLO \"Q\"");
    DisplayIco(DotIco[ICO_ESC]);
    json s = request("state");
    ASSERT_TRUE(s["ok"]);
    EXPECT_EQ(s["lcd"][0], "HELLO \"Q\"           ");
    EXPECT_EQ(s["lcd"][1], std::string(20, ' '));
    EXPECT_EQ(s["icon"], ICO_ESC);
    EXPECT_TRUE(s["led"]);
    EXPECT_TRUE(s["backlight"]);
    EXPECT_FALSE(s["buzzer"]);
    EXPECT_GT(s["gpio_requests"].get<int>(), 0);
    const auto seq = s["seq"].get<uint64_t>();
    LcmClearIco(0);
    s = request("state");
    EXPECT_EQ(s["icon"], "none");
    EXPECT_GT(s["seq"].get<uint64_t>(), seq);
    DisplayIco(DotLogo);
    EXPECT_EQ(request("state")["icon"], "unknown");

    const json d = request("dots");
    ASSERT_EQ(d["rows"].size(), 32u);
    const LcdDots dots = lcd_dots();
    char row5[41];
    for (int i = 0; i < 20; ++i)
        std::snprintf(row5 + 2 * i, 3, "%02x", dots[5][i]);
    EXPECT_EQ(d["rows"][5], row5);

    reg_write(0x99000058, 0x12);
    const json r = request("registers");
    EXPECT_EQ(r["values"]["0x99000058"], "0x00000012");
    EXPECT_EQ(r["writes"].back(), json::array({"0x99000058", "0x00000012"}));
}
