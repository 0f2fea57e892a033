// The camera registry: its files, the list screens, adding and choosing
// cameras, the stick on the lists, and the connection against a simulated
// camera on 127.0.0.1.
#include "config/system_para.h"
#include "onvif/camera_fixture.h"
#include "panel/gpio.h"
#include "panel/joystick.h"
#include "panel/text.h"
#include "platform/platform.h"
#include "sim/backend/test_root.h"
#include "sim/hw/panel_model.h"
#include "ui/connect.h"
#include "ui/entry.h"
#include "ui/joystick_ops.h"
#include "ui/key_handlers.h"
#include "ui/registry.h"
#include "ui/registry_ui.h"
#include "ui/screen.h"
#include "ui/ui_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

CameraEntry make_entry(const char* address, int port, const char* user, const char* password,
                       int number = 0)
{
    CameraEntry e{};
    camera_text_copy(e.address, address);
    e.port = port;
    camera_text_copy(e.user, user);
    camera_text_copy(e.password, password);
    e.number = number;
    return e;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!root_.empty())
            fs::remove_all(root_);
        char tmpl[] = "/tmp/nk-registry-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ + "/mnt/mtd");
        fs::create_directories(root_ + "/etc");
        nk_set_root(root_.c_str());

        panel_model_reset();
        static int fd = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        fd_gpio = fd;
        Init_GPIO_LCD(fd);
        InitLCD();
        LcmClearStr(32);
        std::memset(LcdTextShadow, ' ', sizeof LcdTextShadow);

        ResetTypePara();
        CommandFlag = 0;
        DisplayPara.state = STATE_CONTROL;
        DisplayPara.entry_line = 0;
        DisplayPara.list_index = 0;
        DisplayPara.search_index = 0;
        std::memset(&OnvifDevicelist, 0, sizeof OnvifDevicelist);
        std::memset(&OnvifDevicelistSearch, 0, sizeof OnvifDevicelistSearch);
        std::memset(&OnvifServerPara, 0, sizeof OnvifServerPara);
        SystemPara.cur_camera = 0;
        SystemPara.disconnected = 0;
        std::memcpy(SystemPara.ip_segment, "192.168.1", 10);
    }

    void TearDown() override
    {
        test_camera_stop(cam_);
        if (!root_.empty())
            fs::remove_all(root_);
        root_.clear();
    }

    std::string host(const char* device_path) const { return root_ + device_path; }

    void write_file(const char* device_path, const void* data, size_t size) const
    {
        std::ofstream out(host(device_path), std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::string read_file(const char* device_path) const
    {
        std::ifstream in(host(device_path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    CameraList saved_file() const
    {
        CameraList list{};
        const std::string bytes = read_file(REGISTRY_FILE);
        EXPECT_EQ(bytes.size(), sizeof list);
        std::memcpy(&list, bytes.data(), std::min(bytes.size(), sizeof list));
        return list;
    }

    static std::string line(int n) { return lcd_text()[n - 1]; }

    static void type(const char* keys)
    {
        for (const char* k = keys; *k; ++k)
            KeyboardNumber(*k);
    }

    // Multi-tap: each group of equal digits is one letter, accepted at once.
    static void type_letters(std::initializer_list<const char*> letters)
    {
        for (const char* taps : letters) {
            type(taps);
            type_accept_pending();
        }
    }

    // A camera on 127.0.0.1 with user admin and password `password`.
    void start_camera(std::vector<std::string> args = {}, const char* password = "secret")
    {
        args.insert(args.end(), {"--user", "admin", "--password", password});
        ASSERT_TRUE(test_camera_start(cam_, args));
    }

    void save_camera_in_registry(const char* password = "secret")
    {
        registry_save_entry(make_entry("127.0.0.1", cam_.port, "admin", password));
    }

    std::string root_;
    TestCamera cam_;
};

// ---- Files ------------------------------------------------------------------

TEST_F(Registry, ImagesFromOutsideAreReadWithoutOverflow)
{
    CameraList image{};
    image.entries[0] = make_entry("10.0.0.7", 80, "admin", "pw", 3);
    image.count = 1;

    struct Case {
        const char* name;
        int32_t count;
        size_t size;  // bytes written
        int expected_count;
    };
    const Case cases[] = {
        {"plain", 1, sizeof image, 1},
        {"count above 110", 500, sizeof image, 110},
        {"negative count", -3, sizeof image, 0},
        {"short file", 1, 100, 0},
        {"empty file", 1, 0, 0},
        {"over-long file", 1, sizeof image + 4000, 1},
    };
    for (const Case& c : cases) {
        std::string bytes(c.size, '\x5a');
        image.count = c.count;
        std::memcpy(bytes.data(), &image, std::min(c.size, sizeof image));
        write_file(SEARCH_RESULT_FILE, bytes.data(), bytes.size());
        CameraList list;
        testing::internal::CaptureStdout();
        const ListRead result = camera_list_read(SEARCH_RESULT_FILE, list);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(list.count, c.expected_count) << c.name;
        EXPECT_EQ(result == ListRead::short_file, c.size < sizeof image) << c.name;
        if (c.size < sizeof image) {
            EXPECT_THAT(out, HasSubstr("taken as empty")) << c.name;
        }
        if (c.expected_count > 0) {
            EXPECT_STREQ(list.entries[0].address, "10.0.0.7") << c.name;
        }
    }
    CameraList list;
    unlink(host(SEARCH_RESULT_FILE).c_str());
    EXPECT_EQ(camera_list_read(SEARCH_RESULT_FILE, list), ListRead::missing);
    EXPECT_EQ(list.count, 0);
}

TEST_F(Registry, TextFieldsWithoutTerminatorEndWithinTheirWidth)
{
    CameraList image;
    std::memset(&image, 'x', sizeof image);
    image.count = 2;
    write_file(REGISTRY_FILE, &image, sizeof image);
    registry_reload();
    const CameraEntry& e = OnvifDevicelist.entries[1];
    EXPECT_EQ(std::string(e.address), std::string(15, 'x'));
    EXPECT_EQ(std::string(e.user), std::string(31, 'x'));
    EXPECT_EQ(std::string(e.password), std::string(31, 'x'));
    EXPECT_EQ(std::string(OnvifDevicelist.entries[109].password), std::string(31, 'x'));
}

TEST_F(Registry, StartUpCopiesTheFactoryRegistryWhenTheFileIsMissing)
{
    CameraList factory{};
    factory.entries[0] = make_entry("192.168.1.64", 80, "admin", "12345");
    factory.count = 1;
    write_file(REGISTRY_FACTORY_FILE, &factory, sizeof factory);

    testing::internal::CaptureStdout();
    registry_load_at_start();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("open /mnt/mtd/save_onvif_dev fail.\n"));
    EXPECT_THAT(out, Not(HasSubstr("again")));
    EXPECT_EQ(OnvifDevicelist.count, 1);
    EXPECT_STREQ(OnvifDevicelist.entries[0].address, "192.168.1.64");
    EXPECT_EQ(read_file(REGISTRY_FILE), read_file(REGISTRY_FACTORY_FILE));
    struct stat st{};
    ASSERT_EQ(stat(host(REGISTRY_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Neither file: both lines, an empty registry.
    unlink(host(REGISTRY_FILE).c_str());
    unlink(host(REGISTRY_FACTORY_FILE).c_str());
    testing::internal::CaptureStdout();
    registry_load_at_start();
    out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("open /mnt/mtd/save_onvif_dev fail.\n"));
    EXPECT_THAT(out, HasSubstr("open /mnt/mtd/save_onvif_dev fail, again.\n"));
    EXPECT_EQ(OnvifDevicelist.count, 0);
}

TEST_F(Registry, SavingUpdatesASavedAddressAppendsANewOneAndStopsAt110)
{
    registry_save_entry(make_entry("10.0.0.1", 80, "admin", "one"));
    OnvifDevicelist.entries[0].number = 7;
    registry_save_entry(make_entry("10.0.0.2", 81, "root", "two"));
    registry_save_entry(make_entry("10.0.0.1", 8080, "oper", "three"));

    CameraList file = saved_file();
    EXPECT_EQ(file.count, 2);
    EXPECT_EQ(std::memcmp(&file, &OnvifDevicelist, sizeof file), 0);
    const CameraEntry expected = make_entry("10.0.0.1", 8080, "oper", "three", 7);
    EXPECT_EQ(std::memcmp(&file.entries[0], &expected, sizeof expected), 0);
    struct stat st{};
    ASSERT_EQ(stat(host(REGISTRY_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 9684);

    for (int i = 2; i < CAMERA_LIST_MAX; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "10.0.1.%d", i);
        OnvifDevicelist.entries[i] = make_entry(address, 80, "u", "p");
    }
    OnvifDevicelist.count = CAMERA_LIST_MAX;
    registry_save_entry(make_entry("10.9.9.9", 80, "u", "p"));
    EXPECT_EQ(saved_file().count, CAMERA_LIST_MAX);
    EXPECT_EQ(registry_find_address("10.9.9.9"), -1);

    // A replacement from outside with a count out of range is clamped in
    // memory and in the file.
    CameraList upload{};
    upload.entries[0] = make_entry("10.0.0.5", 80, "u", "p");
    upload.count = 1000;
    EXPECT_EQ(registry_replace(upload), 0);
    EXPECT_EQ(OnvifDevicelist.count, CAMERA_LIST_MAX);
    EXPECT_EQ(saved_file().count, CAMERA_LIST_MAX);
    EXPECT_EQ(registry_find_address("10.0.0.5"), 0);
}

TEST_F(Registry, SavedListPrintShowsNoPassword)
{
    registry_save_entry(make_entry("10.0.0.1", 80, "admin", "topsecret"));
    testing::internal::CaptureStdout();
    KeyboardInquire();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("/---User inquire the onvif device-----/\n"));
    EXPECT_THAT(out, HasSubstr("10.0.0.1"));
    EXPECT_THAT(out, HasSubstr("admin"));
    EXPECT_THAT(out, Not(HasSubstr("topsecret")));
    EXPECT_EQ(line(1), "Saved camera: 01/01 ");
    EXPECT_EQ(line(2), "10.0.0.1            ");
    EXPECT_EQ(DisplayPara.state.load(), STATE_SAVED_LIST);
    EXPECT_EQ(CommandFlag.load(), 5);
}

// ---- Lists and the stick ----------------------------------------------------

TEST_F(Registry, StickStepsBothListsWithWrapAround)
{
    for (int i = 0; i < 3; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "10.0.0.%d", i + 1);
        OnvifDevicelistSearch.entries[i] = make_entry(address, 80, "", "");
    }
    OnvifDevicelistSearch.count = 3;
    UI_Search();
    EXPECT_EQ(line(1), "Searched CAM: 01/03 ");
    EXPECT_EQ(line(2), "10.0.0.1            ");
    registry_list_step(-1);
    EXPECT_EQ(line(1), "Searched CAM: 03/03 ");
    EXPECT_EQ(line(2), "10.0.0.3            ");
    registry_list_step(+1);
    EXPECT_EQ(line(1), "Searched CAM: 01/03 ");
    registry_list_step(+1);
    EXPECT_EQ(DisplayPara.search_index.load(), 1);
    EXPECT_EQ(line(2), "10.0.0.2            ");

    // The stick itself: a new deflection steps, a change of speed does not.
    registry_save_entry(make_entry("10.0.0.9", 80, "a", "b"));
    registry_save_entry(make_entry("10.0.0.10", 80, "a", "b"));
    KeyboardInquire();
    PTZ_Para.dir_last = 0;
    PTZ_Para.dir = 1;
    JoystickDown();
    EXPECT_EQ(line(1), "Saved camera: 02/02 ");
    EXPECT_EQ(line(2), "10.0.0.10           ");
    PTZ_Para.dir_last = 1;
    JoystickDown();
    EXPECT_EQ(line(1), "Saved camera: 02/02 ");
    PTZ_Para.dir_last = 0;
    JoystickUP();
    EXPECT_EQ(line(1), "Saved camera: 01/02 ");

    // Empty lists show the no-device texts and do not step.
    std::memset(&OnvifDevicelistSearch, 0, sizeof OnvifDevicelistSearch);
    UI_Search();
    EXPECT_EQ(line(1), "  There's no onvif  ");
    EXPECT_EQ(line(2), "  device!           ");
    registry_list_step(+1);
    EXPECT_EQ(line(1), "  There's no onvif  ");
    // Enter on it does nothing; Add neither.
    KeyboardEnter();
    KeyboardAdd();
    EXPECT_EQ(DisplayPara.state.load(), STATE_SEARCH_LIST);
}

// ---- Adding -----------------------------------------------------------------

TEST_F(Registry, AddingAFoundCameraSavesItUnderItsAddress)
{
    registry_save_entry(make_entry("10.0.0.2", 80, "old", "old"));
    OnvifDevicelistSearch.entries[0] = make_entry("10.0.0.1", 80, "", "");
    OnvifDevicelistSearch.entries[1] = make_entry("10.0.0.2", 8000, "", "");
    OnvifDevicelistSearch.count = 2;
    UI_Search();

    // The second one, already saved: its credentials and port change.
    registry_list_step(+1);
    KeyboardAdd();
    EXPECT_EQ(DisplayPara.state.load(), STATE_FOUND_USER);
    EXPECT_EQ(line(1), "User:-              ");
    type_letters({"2", "3"});  // "ad"
    type("6");                 // "m", pending
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_FOUND_PASSWORD);
    EXPECT_EQ(line(1), "User:adm            ");
    EXPECT_EQ(line(2), "Pswd:-              ");
    type_letters({"7", "88"});  // "pu"
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_SEARCH_LIST);
    EXPECT_EQ(line(1), "Searched CAM: 02/02 ");

    CameraList file = saved_file();
    EXPECT_EQ(file.count, 1);
    const CameraEntry expected = make_entry("10.0.0.2", 8000, "adm", "pu");
    EXPECT_EQ(std::memcmp(&file.entries[0], &expected, sizeof expected), 0);

    // Escape on the password leaves the registry as it is.
    KeyboardAdd();
    type_letters({"2"});
    KeyboardEnter();
    KeyboardESC();
    EXPECT_EQ(DisplayPara.state.load(), STATE_SEARCH_LIST);
    EXPECT_EQ(saved_file().count, 1);
}

TEST_F(Registry, AFullRegistryRefusesTheAddKey)
{
    OnvifDevicelist.count = CAMERA_LIST_MAX;
    OnvifDevicelistSearch.entries[0] = make_entry("10.0.0.1", 80, "", "");
    OnvifDevicelistSearch.count = 1;
    for (int32_t state : {STATE_SEARCH_LIST, STATE_START, STATE_CONTROL}) {
        DisplayPara.state = state;
        DisplayString(1, 1, "....................");
        KeyboardAdd();
        EXPECT_EQ(line(1), "You can not add CAM!") << state;
        EXPECT_EQ(DisplayPara.state.load(), state);
    }
}

TEST_F(Registry, AddingByHandChecksTheAddressAndReadsThePortAsANumber)
{
    DisplayPara.state = STATE_CONTROL;
    KeyboardAdd();
    EXPECT_EQ(DisplayPara.state.load(), STATE_HAND_ADDRESS);
    EXPECT_EQ(line(1), "IP:-                ");
    EXPECT_EQ(line(2), "Port:               ");

    type("10.0.0.");
    testing::internal::CaptureStdout();
    KeyboardEnter();  // shows the notice for a second
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("\"10.0.0.\" is not a valid IPv4 address\r\n"));
    EXPECT_EQ(DisplayPara.state.load(), STATE_HAND_ADDRESS);
    EXPECT_EQ(line(1), "IP:-                ");

    type("10.0.0.33");
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_HAND_PORT);
    EXPECT_EQ(line(1), "IP:10.0.0.33        ");
    EXPECT_EQ(line(2), "Port:-              ");
    type("80.5");
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_HAND_USER);
    EXPECT_EQ(line(1), "User:-              ");
    type_letters({"777", "88"});  // "ru"
    KeyboardEnter();
    EXPECT_EQ(DisplayPara.state.load(), STATE_HAND_PASSWORD);
    type_letters({"2", "2"});  // "aa"
    // The current camera (not saved) is reconnected after the save.
    std::memcpy(OnvifServerPara.address, "10.0.0.200", 11);
    KeyboardEnter();
    EXPECT_EQ(line(1), "Device hasn't added!");
    EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL);

    CameraList file = saved_file();
    EXPECT_EQ(file.count, 1);
    const CameraEntry expected = make_entry("10.0.0.33", 80, "ru", "aa");
    EXPECT_EQ(std::memcmp(&file.entries[0], &expected, sizeof expected), 0);
}

TEST(RegistryText, AddressCheckAndPrefix)
{
    for (const char* good : {"192.168.1.1", "0.0.0.0", "255.255.255.255"})
        EXPECT_EQ(netIpIsValid(good), 80) << good;
    testing::internal::CaptureStdout();
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "1.2.3.4.5", "a.b.c.d", "1..2.3"})
        EXPECT_EQ(netIpIsValid(bad), 81) << bad;
    testing::internal::GetCapturedStdout();

    const std::pair<const char*, const char*> prefixes[] = {
        {"192.168.1.20", "192.168.1"}, {"10.0.0.99", "10.0.0"},
        {"192.168.100.200", "192.168.100"}, {"10.1", "10.1"}, {"", ""}};
    for (auto [address, prefix] : prefixes) {
        GetIPSegment(address);
        EXPECT_STREQ(SystemPara.ip_segment, prefix) << address;
    }
}

// ---- Choosing the current camera --------------------------------------------

TEST_F(Registry, SelectionByAddressByteOrNumber)
{
    // Saved at a port nobody listens on, so each attempt ends at once; only
    // the choice is looked at.
    std::memcpy(SystemPara.ip_segment, "127.0.0", 8);
    registry_save_entry(make_entry("127.0.0.65", 1, "a", "b"));
    registry_save_entry(make_entry("127.0.0.70", 1, "a", "b"));
    OnvifDevicelist.entries[1].number = 12;

    struct Case {
        const char* typed;
        const char* address;
        const char* screen;
    };
    const Case cases[] = {{".65", "127.0.0.65", "CONNECT TIMEOUT!    "},
                          {"12", "127.0.0.70", "CONNECT TIMEOUT!    "},
                          {"13", "1.1.1.1", "Device hasn't added!"},
                          {"0", "1.1.1.1", "Device hasn't added!"}};
    for (const Case& c : cases) {
        DisplayPara.state = STATE_CONTROL;
        KeyboardIP();
        type(c.typed);
        testing::internal::CaptureStdout();
        KeyboardEnter();
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(OnvifServerPara.address, c.address) << c.typed;
        EXPECT_EQ(line(1), c.screen) << c.typed;
        EXPECT_EQ(SystemPara.disconnected.load(), 1);
        EXPECT_EQ(CommandFlag.load(), 0);
    }
}

TEST_F(Registry, NextAndPrevWrapAndAnEmptyRegistryIsNotAdded)
{
    const auto quiet = [](void (*key)()) {
        testing::internal::CaptureStdout();
        key();
        testing::internal::GetCapturedStdout();
    };
    quiet(KeyboardNext);
    EXPECT_EQ(line(1), "Device hasn't added!");
    DisplayString(1, 1, "....................");
    quiet(KeyboardPrev);
    EXPECT_EQ(line(1), "Device hasn't added!");

    // Addresses nobody answers: only the choice is looked at.
    for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        OnvifDevicelist.entries[OnvifDevicelist.count++] = make_entry(a, 1, "u", "p");
    SystemPara.cur_camera = 2;
    quiet(KeyboardNext);
    EXPECT_STREQ(OnvifServerPara.address, "127.0.0.2");
    EXPECT_EQ(SystemPara.cur_camera.load(), 0);
    quiet(KeyboardPrev);
    EXPECT_STREQ(OnvifServerPara.address, "127.0.0.4");
    EXPECT_EQ(SystemPara.cur_camera.load(), 2);
    // A current index left over from a longer registry (replaced since).
    SystemPara.cur_camera = 50;
    quiet(KeyboardPrev);
    EXPECT_STREQ(OnvifServerPara.address, "127.0.0.4");
    SystemPara.cur_camera = 50;
    quiet(KeyboardNext);
    EXPECT_STREQ(OnvifServerPara.address, "127.0.0.2");
    // Only on the control screen.
    DisplayPara.state = STATE_SAVED_LIST;
    quiet(KeyboardNext);
    EXPECT_STREQ(OnvifServerPara.address, "127.0.0.2");
}

// ---- Connecting -------------------------------------------------------------

TEST_F(Registry, ConnectingTheShownCameraShowsGoalLightsTheLedAndSavesIt)
{
    start_camera();
    save_camera_in_registry();
    KeyboardInquire();
    testing::internal::CaptureStdout();
    KeyboardEnter();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("connect result:0\n"));
    EXPECT_THAT(out, HasSubstr("connect result1:0\n"));
    EXPECT_EQ(line(1), "GOAL:127.0.0.1      ");
    EXPECT_EQ(line(2), ">>:                 ");
    EXPECT_TRUE(panel_state().led);
    EXPECT_EQ(SystemPara.disconnected.load(), 0);
    EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL);
    const std::string conf = read_file("/mnt/mtd/netkeyboard_conf");
    EXPECT_THAT(conf, HasSubstr("CurrentDeviceIP 127.0.0.1"));
    EXPECT_THAT(conf, HasSubstr("CurrentDevicePort " + std::to_string(cam_.port)));
    const auto log = test_camera_log(cam_);
    std::string all;
    for (const auto& l : log)
        all += l;
    EXPECT_THAT(all, HasSubstr("GetDeviceInformation"));
    EXPECT_THAT(all, HasSubstr("GetVideoSources"));
}

TEST_F(Registry, FailedConnectionsShowTheirCauseAndSwitchTheLedOff)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* saved_password;
        const char* screen;
        bool switched_off;
    };
    const Case cases[] = {
        {"wrong password", {}, "wrong", "User/password error!", false},
        {"garbage", {"--garbage"}, "secret", "CONNECT ERROR!      ", false},
        {"switched off", {}, "secret", "CONNECT TIMEOUT!    ", true},
    };
    for (const Case& c : cases) {
        SetUp();
        start_camera(c.args);
        save_camera_in_registry(c.saved_password);
        if (c.switched_off)
            test_camera_stop(cam_);
        LED_ON();
        camera_text_copy(OnvifServerPara.address, "127.0.0.1");
        testing::internal::CaptureStdout();
        UI_Main();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(line(1), c.screen) << c.name;
        EXPECT_EQ(line(2), ">>:                 ") << c.name;
        EXPECT_FALSE(panel_state().led) << c.name;
        EXPECT_EQ(SystemPara.disconnected.load(), 1) << c.name;
        EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL) << c.name;
        EXPECT_FALSE(fs::exists(host("/mnt/mtd/netkeyboard_conf"))) << c.name;
        TearDown();
    }
}

TEST_F(Registry, StartScreenConnectsOnlyACameraTheLastSearchFound)
{
    start_camera();
    save_camera_in_registry();
    camera_text_copy(OnvifServerPara.address, "127.0.0.1");
    DisplayPara.state = STATE_START;

    // No search result file: offline.
    testing::internal::CaptureStdout();
    KeyboardEnter();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("open real_onvif_dev fail.\n"));
    EXPECT_THAT(out, HasSubstr("Device is offline!\n"));
    EXPECT_EQ(line(1), "Device is offline!  ");
    EXPECT_EQ(DisplayPara.state.load(), STATE_CONTROL);
    EXPECT_EQ(SystemPara.disconnected.load(), 1);

    // Found at another port: still offline. At its port: connected.
    CameraList found{};
    found.entries[0] = make_entry("127.0.0.1", cam_.port + 1, "", "");
    found.entries[1] = make_entry("127.0.0.1", cam_.port, "", "");
    found.count = 1;
    write_file(SEARCH_RESULT_FILE, &found, sizeof found);
    DisplayPara.state = STATE_START;
    testing::internal::CaptureStdout();
    KeyboardESC();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(line(1), "Device is offline!  ");

    found.count = 2;
    write_file(SEARCH_RESULT_FILE, &found, sizeof found);
    DisplayPara.state = STATE_START;
    testing::internal::CaptureStdout();
    KeyboardEnter();
    out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Saved IP is:127.0.0.1\n"));
    EXPECT_EQ(line(1), "GOAL:127.0.0.1      ");
    EXPECT_TRUE(panel_state().led);

    // An empty registry: the no-device texts, the start state stays.
    std::memset(&OnvifDevicelist, 0, sizeof OnvifDevicelist);
    DisplayPara.state = STATE_START;
    KeyboardEnter();
    EXPECT_EQ(line(1), "  There's no onvif  ");
    EXPECT_EQ(line(2), "  device!           ");
    EXPECT_EQ(DisplayPara.state.load(), STATE_START);
}

}  // namespace
