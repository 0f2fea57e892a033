// Text entry, Enter and Escape on the simulated LCD.
#include "config/netcfg.h"
#include "config/system_para.h"
#include "lan/net_status.h"
#include "panel/gpio.h"
#include "panel/joystick.h"
#include "panel/text.h"
#include "platform/platform.h"
#include "sim/hw/panel_model.h"
#include "ui/entry.h"
#include "ui/joystick_ops.h"
#include "ui/key_handlers.h"
#include "ui/screen.h"
#include "ui/screen_table.h"
#include "ui/ui_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class Ui : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel_model_reset();
        static int fd = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        fd_gpio = fd;
        Init_GPIO_LCD(fd);
        InitLCD();
        LcmClearStr(32);
        for (auto& c : LcdTextShadow)
            c = ' ';
        ResetTypePara();
        CommandFlag = 0;
        DisplayPara.state = 0;
        DisplayPara.entry_line = 0;
        DisplayPara.list_index = 0;
        DisplayPara.menu_item = 0;
    }

    static std::string line(int n) { return lcd_text()[n - 1]; }

    // Screen state with a field label drawn the way its screen draws it.
    static void screen(int32_t state, int entry_line, const char* line1, const char* line2)
    {
        DisplayString(1, 1, line1);
        DisplayString(2, 1, line2);
        DisplayPara.state = state;
        DisplayPara.entry_line = entry_line;
    }

    static void keys(const std::string& typed)
    {
        for (char c : typed)
            KeyboardNumber(c == 'd' ? '.' : c);
    }

    static void one_second()
    {
        for (int i = 0; i < 10; ++i)
            type_timer_tick();
    }
};

TEST_F(Ui, UserNameWithAPause)
{
    screen(STATE_FOUND_USER, 1, "User:-              ", "Pswd:               ");
    keys("2");
    EXPECT_EQ(line(1), "User:a              ");
    one_second();
    EXPECT_EQ(TypePara.count.load(), 1);
    EXPECT_EQ(line(1), "User:a-             ");
    keys("22");
    EXPECT_EQ(line(1), "User:ab             ");
    one_second();
    EXPECT_EQ(TypeParaText(), "ab");
    EXPECT_EQ(TypePara.count.load(), 2);
    EXPECT_EQ(TypePara.pending.load(), 0);
    EXPECT_EQ(line(1), "User:ab-            ");
}

TEST_F(Ui, ADifferentKeyAcceptsThePendingLetterAtOnce)
{
    screen(STATE_HAND_USER, 1, "User:-              ", "Pswd:               ");
    keys("23");
    EXPECT_EQ(TypeParaText(), "ad");
    EXPECT_EQ(TypePara.count.load(), 1);
    EXPECT_EQ(line(1), "User:ad             ");
}

TEST_F(Ui, SameKeyCyclesThroughItsGroup)
{
    screen(STATE_FOUND_PASSWORD, 2, "User:x              ", "Pswd:-              ");
    std::string shown;
    for (int i = 0; i < 6; ++i) {
        keys("7");
        shown += line(2)[5];
    }
    EXPECT_EQ(shown, "pqrs7p");
    EXPECT_EQ(TypePara.count.load(), 0);
    keys("0000");  // a one-letter group stays on its letter
    EXPECT_EQ(TypeParaText(), "p0");
}

TEST_F(Ui, TwelveLettersThenFurtherKeysAreIgnored)
{
    screen(STATE_HAND_PASSWORD, 2, "User:x              ", "Pswd:-              ");
    for (int i = 0; i < 12; ++i) {
        keys("8");
        one_second();
    }
    EXPECT_EQ(TypePara.count.load(), 12);
    keys("9");
    EXPECT_EQ(TypePara.pending.load(), 0);
    EXPECT_EQ(TypeParaText(), "tttttttttttt");
    EXPECT_EQ(line(2), "Pswd:tttttttttttt-  ");
}

TEST_F(Ui, DotKeyIsIgnoredInLetterFields)
{
    screen(STATE_FOUND_USER, 1, "User:-              ", "Pswd:               ");
    keys("d");
    EXPECT_EQ(TypePara.pending.load(), 0);
    EXPECT_EQ(TypeParaText(), "");
    keys("2d");
    EXPECT_EQ(TypeParaText(), "a");
    EXPECT_EQ(TypePara.tap.load(), 1);
}

TEST_F(Ui, DigitFields)
{
    struct Case {
        int32_t state;
        const char* line1;
        const char* line2;
        const char* typed;  // 'd' is the dot key
        int line;
        const char* shown;
        const char* text;
    };
    const Case cases[] = {
        {STATE_HAND_ADDRESS, "IP:-                ", "Port:               ", "192d168d1d10",
         1, "IP:192.168.1.10-    ", "192.168.1.10"},
        {STATE_HAND_ADDRESS, "IP:-                ", "Port:               ", "192d168d100d1009",
         1, "IP:192.168.100.100  ", "192.168.100.100"},
        {STATE_HAND_PORT, "IP:1.2.3.4          ", "Port:-              ", "80801", 2,
         "Port:8080-          ", "8080"},
        {STATE_SET_MASK, "Mask:               ", "                    ", "255d255d255d0", 2,
         "255.255.255.0-      ", "255.255.255.0"},
        {STATE_TOUR_TIME, "Time:               ", ">>:-                ", "123", 2,
         ">>:12-              ", "12"},
        {STATE_CONTROL, "GOAL:1.2.3.4        ", ">>:                 ", "12", 2,
         ">>:                 ", ""},  // nothing armed
        {STATE_SETUP, "Setup               ", "                    ", "12", 2,
         "                    ", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        screen(c.state, 0, c.line1, c.line2);
        keys(c.typed);
        EXPECT_EQ(line(c.line), c.shown) << c.state << " " << c.typed;
        EXPECT_EQ(TypeParaText(), c.text) << c.state << " " << c.typed;
    }
}

TEST_F(Ui, FifthDigitAfterIpIsIgnored)
{
    UI_ConnectOK();
    EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL);
    KeyboardIP();
    EXPECT_EQ(CommandFlag.load(), 1);
    EXPECT_EQ(lcd_icon(), ICO_IP);
    keys("12345");
    EXPECT_EQ(TypeParaText(), "1234");
    EXPECT_EQ(line(2), ">>:1234             ");
    KeyboardUplift();  // the armed entry keeps its icon
    EXPECT_EQ(lcd_icon(), ICO_IP);
}

TEST_F(Ui, DeletionStep)
{
    struct Case {
        int32_t state;
        int entry_line;
        const char* line2;
        const char* typed;
        bool pause;  // let the timer accept the letters
        const char* shown;
        const char* text;
    };
    const Case cases[] = {
        {STATE_FOUND_PASSWORD, 2, "Pswd:-              ", "2", true, "Pswd:-              ", ""},
        {STATE_HAND_PORT, 2, "Port:-              ", "80", false, "Port:8-             ", "8"},
        {STATE_SET_IP, 0, "-                   ", "10d", false, "10-                 ", "10"},
        {STATE_TOUR_PRESET, 0, ">>:-                ", "7", false, ">>:-                ", ""},
        {STATE_HAND_PORT, 2, "Port:-              ", "", false, "Port:-              ", ""},
    };
    for (const Case& c : cases) {
        SetUp();
        screen(c.state, c.entry_line, "                    ", c.line2);
        for (char k : std::string(c.typed)) {
            keys(std::string(1, k));
            if (c.pause)
                one_second();
        }
        EntryDeleteLast();
        EXPECT_EQ(line(2), c.shown) << c.state << " " << c.typed;
        EXPECT_EQ(TypeParaText(), c.text) << c.state << " " << c.typed;
    }
}

TEST_F(Ui, DeletionOfLettersTypedAndPending)
{
    screen(STATE_FOUND_USER, 1, "User:-              ", "Pswd:               ");
    keys("2");
    one_second();
    keys("22");
    one_second();
    EXPECT_EQ(line(1), "User:ab-            ");
    EntryDeleteLast();
    EXPECT_EQ(line(1), "User:a-             ");
    EXPECT_EQ(TypeParaText(), "a");
    // A pending letter goes with the character before it.
    keys("3");
    EXPECT_EQ(line(1), "User:ad             ");
    EntryDeleteLast();
    EXPECT_EQ(TypeParaText(), "");
    EXPECT_EQ(TypePara.pending.load(), 0);
    EXPECT_EQ(line(1), "User:-              ");
    EntryDeleteLast();  // empty: nothing
    EXPECT_EQ(TypePara.count.load(), 0);
    EXPECT_EQ(line(1), "User:-              ");
}

TEST_F(Ui, StickLeftDeletesOnlyOnANewDeflection)
{
    screen(STATE_HAND_PORT, 2, "Port:-              ", "Port:-              ");
    keys("123");
    DisplayPara.state = STATE_HAND_PORT;
    PTZ_Para.dir = JOY_LEFT;
    PTZ_Para.dir_last = 0;
    JoystickLeft();
    EXPECT_EQ(TypeParaText(), "12");
    EXPECT_EQ(lcd_icon(), ICO_LEFT);
    PTZ_Para.dir_last = JOY_LEFT;  // only the speed changed
    JoystickLeft();
    EXPECT_EQ(TypeParaText(), "12");
    // The start screen ignores the stick altogether.
    DisplayPara.state = STATE_START;
    LcmClearIco(0);
    JoystickRight();
    JoystickStop();
    EXPECT_EQ(lcd_icon(), LCD_ICON_NONE);
}

// What Enter and Escape leave behind, by screen.
TEST_F(Ui, EnterAndEscapeResetTheEntry)
{
    struct Case {
        void (*key)();
        int32_t state;
        int icon;
    };
    const Case cases[] = {
        {KeyboardEnter, STATE_SEARCH_LIST, ICO_ENTER},
        {KeyboardEnter, STATE_START, ICO_ENTER},
        {KeyboardESC, STATE_START, ICO_ESC},
    };
    for (const Case& c : cases) {
        SetUp();
        DisplayPara.state = c.state;
        DisplayPara.list_index = 4;
        DisplayPara.menu_item = 2;
        DisplayPara.entry_line = 2;
        CommandFlag = 5;
        TourSetFlag = 1;
        PatternRecordFlag = 1;
        TypeParaStore(0, '7');
        TypePara.count = 1;
        TypePara.pending = 1;
        c.key();
        EXPECT_EQ(lcd_icon(), c.icon);
        EXPECT_EQ(DisplayPara.state.load(), c.state);
        EXPECT_EQ(CommandFlag.load(), 0);
        EXPECT_EQ(TypeParaText(), "");
        EXPECT_EQ(TypePara.count.load(), 0);
        EXPECT_EQ(TypePara.pending.load(), 0);
        EXPECT_EQ(DisplayPara.list_index.load(), 0);
        EXPECT_EQ(DisplayPara.menu_item.load(), 0);
        const bool escape = c.key == KeyboardESC;
        EXPECT_EQ(DisplayPara.entry_line.load(), escape ? 0 : 2);
        EXPECT_EQ(TourSetFlag.load(), escape ? 0 : 1);
        EXPECT_EQ(PatternRecordFlag.load(), escape ? 0 : 1);
    }
}

TEST_F(Ui, ScreensOfThisPart)
{
    std::memcpy(OnvifServerPara.address, "192.168.1.64", 13);
    UI_ConnectOK();
    EXPECT_EQ(line(1), "GOAL:192.168.1.64   ");
    EXPECT_EQ(line(2), ">>:                 ");
    DisplayPara.state = STATE_SEARCH_LIST;
    UI_NotSupport();
    EXPECT_EQ(line(1), "NOT SUPPORT!        ");
    EXPECT_EQ(line(2), ">>:                 ");
    EXPECT_EQ(DisplayPara.state.load(), STATE_SEARCH_LIST);
}

TEST_F(Ui, StartScreenWaitsForTheNetwork)
{
    std::strcpy(g_netcfg.ipcamIP, "192.168.1.212");
    DisplayPara.state = STATE_CONTROL;
    g_net_status = 1;
    UI_Start();
    EXPECT_EQ(DisplayPara.state.load(), STATE_START);
    EXPECT_EQ(line(1), "HOST:192.168.1.212  ");
    EXPECT_EQ(line(2), ">>:                 ");
    EXPECT_EQ(lcd_icon(), LCD_ICON_NONE);  // the graphic layer is cleared

    g_net_status = 0;
    std::atomic<bool> returned{false};
    std::thread start([&] {
        UI_Start();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(line(1), "NETWORK BROKEN!!!   ");
    EXPECT_EQ(line(2), ">>:                 ");
    EXPECT_FALSE(returned.load());
    g_net_status = 1;
    start.join();
    EXPECT_TRUE(returned.load());
    // A late network shows the address, not the broken-network text.
    EXPECT_EQ(line(1), "HOST:192.168.1.212  ");
    EXPECT_EQ(line(2), ">>:                 ");
    EXPECT_EQ(DisplayPara.state.load(), STATE_START);
}

// The key release by armed command: a held zoom or focus ends, an entry
// waiting for digits or Enter keeps its icon, anything else clears it.
TEST_F(Ui, KeyReleaseByArmedCommand)
{
    enum Release { clears, keeps, ends_hold };
    struct Case {
        int32_t flag;
        Release release;
    };
    const Case cases[] = {
        {COMMAND_NONE, clears},           {COMMAND_SELECT_CAMERA, keeps},
        {COMMAND_SET_PRESET, keeps},      {COMMAND_CALL_PRESET, keeps},
        {4, keeps},                       {COMMAND_SAVED_LIST, keeps},
        {COMMAND_ZOOM_TELE, ends_hold},   {COMMAND_ZOOM_WIDE, ends_hold},
        {COMMAND_FOCUS_NEAR, ends_hold},  {COMMAND_FOCUS_FAR, ends_hold},
        {COMMAND_CALL_TOUR, keeps},       {COMMAND_PATTERN_RECORD, keeps},
        {COMMAND_PATTERN_STOPPED, clears}, {COMMAND_RUN_PATTERN, keeps},
        {COMMAND_IRIS_OPEN, clears},      {COMMAND_IRIS_CLOSE, clears},
        {COMMAND_F1, clears},             {COMMAND_F2, clears},
        {20, clears},
    };
    // No camera is connected, so the ends of the holds send no stop (the
    // stops are shown with a camera in the ptz scenarios).
    SystemPara.disconnected = 1;
    for (const Case& c : cases) {
        CommandFlag = c.flag;
        OnvifPtzPara.x = 0.5f;
        OnvifPtzPara.zoom = 0.5f;
        DisplayIco(DotIco[ICO_IP]);
        KeyboardUplift();
        EXPECT_EQ(lcd_icon(), c.release == keeps ? ICO_IP : LCD_ICON_NONE) << c.flag;
        EXPECT_EQ(CommandFlag.load(), c.release == ends_hold ? COMMAND_NONE : c.flag) << c.flag;
        const bool zoom = c.flag == COMMAND_ZOOM_TELE || c.flag == COMMAND_ZOOM_WIDE;
        EXPECT_EQ(OnvifPtzPara.zoom.load(), zoom ? 0.0f : 0.5f) << c.flag;
        EXPECT_EQ(OnvifPtzPara.x.load(), zoom ? 0.0f : 0.5f) << c.flag;
    }
    OnvifPtzPara.x = 0.0f;
    OnvifPtzPara.zoom = 0.0f;
}

// goto_screen sets the state and draws the screen of its row; a step that
// moves the field on the screen shown draws nothing.
TEST_F(Ui, GotoScreenSetsTheStateAndDrawsItsScreen)
{
    goto_screen(STATE_HAND_ADDRESS);
    EXPECT_EQ(DisplayPara.state.load(), STATE_HAND_ADDRESS);
    EXPECT_EQ(DisplayPara.entry_line.load(), 1);
    EXPECT_EQ(line(1), "IP:-                ");
    EXPECT_EQ(line(2), "Port:               ");
    goto_screen(STATE_HAND_PORT);
    EXPECT_EQ(DisplayPara.state.load(), STATE_HAND_PORT);
    EXPECT_EQ(line(1), "IP:-                ");
}

}  // namespace
