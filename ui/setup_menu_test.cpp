// The setup menu on the simulated LCD with settings files in a throw-away
// root: the items and their stepping, Enter on each item, the address entry
// and the factory-reset question. The reboots at the end of the static
// address and the two questions are run end to end by the bench scenarios.
#include "ui/setup_menu.h"

#include "config/netcfg.h"
#include "config/sysconfig.h"
#include "config/system_para.h"
#include "config/test_support.h"
#include "panel/lcd_test_fixture.h"
#include "panel/joystick.h"
#include "ui/entry.h"
#include "ui/joystick_ops.h"
#include "ui/registry_ui.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using settings_test::parse_map;
using settings_test::TempRoot;

namespace {

const char* const kNetConf =
    "conn_mod 0\nipcamIP 192.168.1.212\nipcamIPMask 255.255.255.0\nipcamGatewayIP 192.168.1.1\n"
    "dns0 192.168.1.1\ndns1 8.8.8.8\ndwPPPOE 0\nsPPPoEUser abc\nsPPPoEPassword 846\n"
    "sPPPoEIP 220.68.21.1\nweb_port 80\nvideo_port 8009\nmobi_port 8010\nrtsp_port 554\n"
    "ddns_enable 0\nddnsaddress ddns.example.net\nddnsUser user\nddnsPassword 846\n"
    "ddns_service 1\nUPnP 0\n";
const char* const kKeyboardConf =
    "Language 1\nNetMode 0\nSpeedGrade 0.100000\nCurrentDeviceIP 0.0.0.0\nCurrentDevicePort 8010\n"
    "CurrentDeviceName admin\nCurrentDevicePswd 846\nBuzzer 1\n";
const char* const kMddns =
    "byMACAddr 00:84:01:02:03:04\nmddnsaddress m.example.org\nmddnsUser mu\nmddnsPassword mp\n";
const char* const kSettingsFiles[] = {"/mnt/mtd/net_conf", "/mnt/mtd/netkeyboard_conf",
                                      "/mnt/mtd/mddns"};

class SetupMenu : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        root_.write("/mnt/mtd/net_conf", kNetConf);
        root_.write("/mnt/mtd/netkeyboard_conf", kKeyboardConf);
        root_.write("/mnt/mtd/mddns", kMddns);
        Tavrel_config();
        SystemPara.Language = 0;  // as the start sets it
        ResetTypePara();
        CommandFlag = COMMAND_NONE;
        DisplayPara.state = STATE_CONTROL;
        DisplayPara.menu_item = 0;
        DisplayPara.menu_value = 0;
        DisplayPara.list_index = 0;
        DisplayPara.entry_line = 0;
    }

    static std::string line(int n) { return lcd_text()[n - 1]; }

    // A new deflection of the stick: 'u', 'd', 'l' or 'r'.
    static void stick(char direction)
    {
        PTZ_Para.dir_last = 0;
        switch (direction) {
        case 'u': PTZ_Para.dir = JOY_UP; JoystickUP(); break;
        case 'd': PTZ_Para.dir = JOY_DOWN; JoystickDown(); break;
        case 'l': PTZ_Para.dir = JOY_LEFT; JoystickLeft(); break;
        case 'r': PTZ_Para.dir = JOY_RIGHT; JoystickRight(); break;
        default: break;
        }
        PTZ_Para.dir = 0;
        JoystickStop();
    }

    static void sticks(const std::string& moves)
    {
        for (char c : moves)
            stick(c);
    }

    // Digits and 'd' for the dot key; '<' deletes with the stick.
    static void type(const std::string& typed)
    {
        for (char c : typed) {
            if (c == '<')
                stick('l');
            else
                KeyboardNumber(c == 'd' ? '.' : c);
        }
    }

    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> contents;
        for (const char* path : kSettingsFiles)
            contents[path] = root_.read(path);
        return contents;
    }

    std::string setting(const char* path, const char* key) const
    {
        return parse_map(root_.read(path))[key];
    }

    TempRoot root_;
};

TEST_F(SetupMenu, StepsThroughTheSixItemsWrappingAndFlipsTheTwoChoices)
{
    SystemPara.NetMode = 1;
    KeyboardSetup();
    EXPECT_EQ(DisplayPara.state.load(), STATE_SETUP);
    EXPECT_EQ(line(1), "     Setup    01/06 ");
    EXPECT_EQ(line(2), "IP:192.168.1.212    ");

    struct Step {
        char stick;
        const char* line1;
        const char* line2;
    };
    const Step steps[] = {
        {'u', "     Setup    06/06 ", "Factory Reset       "},
        {'d', "     Setup    01/06 ", "IP:192.168.1.212    "},
        {'d', "     Setup    02/06 ", "IP: Dhcp            "},  // loaded from NetMode
        {'r', "     Setup    02/06 ", "IP: Static          "},
        {'l', "     Setup    02/06 ", "IP: Dhcp            "},
        {'d', "     Setup    03/06 ", "Key Sound: On       "},  // loaded from Buzzer
        {'l', "     Setup    03/06 ", "Key Sound: Off      "},
        {'u', "     Setup    02/06 ", "IP: Dhcp            "},  // loaded again, not flipped
        {'d', "     Setup    03/06 ", "Key Sound: On       "},
        {'d', "     Setup    04/06 ", "Language: En        "},
        {'r', "     Setup    04/06 ", "Language: En        "},
        {'d', "     Setup    05/06 ", "Version:1.0.0.2     "},
        {'d', "     Setup    06/06 ", "Factory Reset       "},
        {'d', "     Setup    01/06 ", "IP:192.168.1.212    "},
    };
    for (const Step& s : steps) {
        stick(s.stick);
        EXPECT_EQ(line(1), s.line1) << "stick " << s.stick << " to " << s.line2;
        EXPECT_EQ(line(2), s.line2) << "stick " << s.stick << " to " << s.line2;
    }
    // A held stick (only its speed changing) steps nothing.
    PTZ_Para.dir = PTZ_Para.dir_last = JOY_DOWN;
    JoystickDown();
    EXPECT_EQ(DisplayPara.menu_item.load(), 0);
    // The setup key on the menu redraws the item and keeps the place.
    stick('d');
    KeyboardSetup();
    EXPECT_EQ(line(1), "     Setup    02/06 ");
    EXPECT_EQ(DisplayPara.menu_item.load(), 1);
    // The menu opens at its first item whatever a key left in the index.
    KeyboardInquire();
    KeyboardSetup();
    EXPECT_EQ(line(1), "     Setup    01/06 ");
    EXPECT_EQ(line(2), "IP:192.168.1.212    ");
    EXPECT_EQ(DisplayPara.menu_item.load(), 0);
}

// Enter on the items that save one value or none, then the main screen.
TEST_F(SetupMenu, EnterOnEachItemSavesItsValueAndLeaves)
{
    struct Case {
        const char* moves;
        const char* buzzer;    // stored afterwards
        const char* language;  // stored afterwards
    };
    const Case cases[] = {
        {"", "1", "1"},      // own address: nothing saved
        {"ddr", "0", "0"},   // key sound off (the group is saved with the start's language)
        {"ddrr", "1", "0"},  // flipped twice: on again
        {"ddd", "1", "0"},   // language: the pending English
        {"dddd", "1", "1"},  // version: nothing saved
    };
    for (const Case& c : cases) {
        SetUp();
        KeyboardSetup();
        sticks(c.moves);
        KeyboardEnter();
        EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL) << c.moves;
        EXPECT_EQ(DisplayPara.menu_item.load(), 0) << c.moves;
        EXPECT_EQ(setting("/mnt/mtd/netkeyboard_conf", "Buzzer"), c.buzzer) << c.moves;
        EXPECT_EQ(setting("/mnt/mtd/netkeyboard_conf", "Language"), c.language) << c.moves;
        EXPECT_EQ(std::to_string(SystemPara.Buzzer.load()), c.buzzer) << c.moves;
        EXPECT_EQ(setting("/mnt/mtd/net_conf", "conn_mod"), "0") << c.moves;
    }
}

TEST_F(SetupMenu, DhcpIsSavedInBothGroupsAndTheRebootQuestionFollows)
{
    KeyboardSetup();
    sticks("dr");
    EXPECT_EQ(line(2), "IP: Dhcp            ");
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_REBOOT);
    EXPECT_EQ(line(1), "Keyboard'll restart ");
    EXPECT_EQ(line(2), "Are you sure?       ");
    EXPECT_EQ(g_netcfg.conn_mod, 1);
    EXPECT_EQ(setting("/mnt/mtd/net_conf", "conn_mod"), "1");
    EXPECT_EQ(setting("/mnt/mtd/net_conf", "ipcamIP"), "192.168.1.212");  // kept for a static return
    EXPECT_EQ(setting("/mnt/mtd/netkeyboard_conf", "NetMode"), "1");
    // The digits do nothing on the question; Escape leaves it, the choice stays saved.
    type("12");
    KeyboardESC();
    EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL);
    EXPECT_EQ(setting("/mnt/mtd/net_conf", "conn_mod"), "1");
}

TEST_F(SetupMenu, AddressEntryTakesFifteenCharactersAndDeletesWithTheStick)
{
    struct Case {
        const char* typed;  // 'd' the dot key, '<' the stick left
        const char* shown;
        const char* text;
    };
    const Case cases[] = {
        {"192d168d1d200<", "192.168.1.20-       ", "192.168.1.20"},
        {"192d168d100d200", "192.168.100.200     ", "192.168.100.200"},
        {"192d168d100d2009", "192.168.100.200     ", "192.168.100.200"},  // the 16th is ignored
        {"192d168d100d200<", "192.168.100.20-     ", "192.168.100.20"},
        {"1<<", "-                   ", ""},  // nothing left to delete
    };
    for (const Case& c : cases) {
        SetUp();
        KeyboardSetup();
        sticks("d");
        DisplayPara.menu_value = 0;  // static
        KeyboardEnter();
        ASSERT_EQ(DisplayPara.state.load(), STATE_SET_IP);
        EXPECT_EQ(line(1), "IP ADDRESS:         ");
        EXPECT_EQ(DisplayPara.entry_line.load(), 2);
        type(c.typed);
        EXPECT_EQ(line(2), c.shown) << c.typed;
        EXPECT_EQ(TypeParaText(), c.text) << c.typed;
    }
}

// Address, mask and gateway in turn; the mask takes any dotted address; a
// bad text asks again for the same value. Escape before the gateway is
// confirmed leaves every settings file as it was, byte for byte.
TEST_F(SetupMenu, AddressMaskAndGatewayInTurnAndEscapeSavesNothing)
{
    // A keyboard on DHCP that starts the static entry.
    root_.write("/mnt/mtd/net_conf", std::string("conn_mod 1\n") + (kNetConf + 11));
    root_.write("/mnt/mtd/netkeyboard_conf", "Language 1\nNetMode 1\n" + std::string(kKeyboardConf + 21));
    Tavrel_config();
    const auto before = files();
    KeyboardSetup();
    sticks("dr");
    EXPECT_EQ(line(2), "IP: Static          ");
    KeyboardEnter();
    type("192d168d1d200<");
    KeyboardEnter();
    EXPECT_STREQ(temp_ip, "192.168.1.20");
    EXPECT_EQ(DisplayPara.state.load(), STATE_SET_MASK);
    EXPECT_EQ(line(1), "SUBNET MASK:        ");
    EXPECT_EQ(line(2), "-                   ");
    EXPECT_EQ(TypeParaText(), "");
    type("1d2d3d4");
    KeyboardEnter();
    EXPECT_STREQ(temp_mask, "1.2.3.4");
    EXPECT_EQ(DisplayPara.state.load(), STATE_SET_GATEWAY);
    EXPECT_EQ(line(1), "GATEWAY:            ");
    type("192d168d1d");  // not an address: a second of the error, then the gateway again
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_SET_GATEWAY);
    EXPECT_EQ(line(1), "GATEWAY:            ");
    EXPECT_EQ(line(2), "-                   ");
    EXPECT_EQ(TypeParaText(), "");
    EXPECT_STREQ(temp_ip, "192.168.1.20");  // the accepted values stay
    EXPECT_STREQ(temp_mask, "1.2.3.4");
    type("192d168d1d1");
    KeyboardESC();
    EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(SystemPara.NetMode.load(), 1);  // a later save of the group keeps DHCP
    EXPECT_EQ(g_netcfg.conn_mod, 1);
    EXPECT_STREQ(g_netcfg.ipcamIP, "192.168.1.212");
}

TEST_F(SetupMenu, EscapeFromTheFactoryResetQuestionShowsTheMenuAtItsFirstIndex)
{
    KeyboardSetup();
    stick('u');
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_FACTORY_RESET);
    EXPECT_EQ(line(1), "     Setup    06/06 ");
    EXPECT_EQ(line(2), "Factory Reset?      ");
    KeyboardESC();
    EXPECT_EQ(DisplayPara.state.load(), STATE_SETUP);
    EXPECT_EQ(line(1), "     Setup    01/06 ");
    EXPECT_EQ(line(2), "Factory Reset       ");
    EXPECT_EQ(DisplayPara.menu_item.load(), 0);
    stick('d');
    EXPECT_EQ(line(1), "     Setup    02/06 ");
    EXPECT_EQ(line(2).substr(0, 4), "IP: ");
    EXPECT_TRUE(root_.exists("/mnt/mtd/netkeyboard_conf"));
    EXPECT_FALSE(root_.exists("/mnt/mtd/default"));
}

}  // namespace
