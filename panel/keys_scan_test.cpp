// The scan loop on the simulated panel: what is called, how often, and when.
#include "config/system_para.h"
#include "lan/net_status.h"
#include "panel/gpio.h"
#include "panel/keys.h"
#include "panel/lcd.h"
#include "platform/platform.h"
#include "sim/hw/panel_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_tele, g_wide, g_stop, g_auto, g_uplift, g_reconnect, g_broken;
std::mutex g_codes_lock;
std::vector<int> g_codes;

void count_tele() { ++g_tele; }
void count_wide() { ++g_wide; }
void count_stop() { ++g_stop; }
void count_auto() { ++g_auto; }
void count_uplift() { ++g_uplift; }
void count_reconnect() { ++g_reconnect; }
void count_broken() { ++g_broken; }
bool record_key(int code)
{
    std::lock_guard<std::mutex> guard(g_codes_lock);
    g_codes.push_back(code);
    return true;
}

// A code that one key alone gives: its column line and its row line low.
bool single_key_code(int code)
{
    for (const PanelKey& k : kPanelKeys)
        if (code == (KEY_COLUMNS_IDLE & ~(1 << k.column_bit)) + (KEY_ROWS_IDLE & ~(1 << k.row_bit)))
            return true;
    return false;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void key(const char* name, bool down) { panel_key(panel_key_index(name), down); }

class KeyScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel_model_reset();
        static int fd = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        fd_gpio = fd;
        Init_GPIO_LCD(fd);
        InitLCD();
        g_net_status = 1;
        NetBrokenFlag = 0;
        SystemPara.Buzzer = 1;
        for (auto* counter : {&g_tele, &g_wide, &g_stop, &g_auto, &g_uplift, &g_reconnect, &g_broken})
            *counter = 0;
        g_codes.clear();
        saved_ = g_key_scan_calls;
        g_key_scan_calls = {count_tele, count_wide,   count_stop,      count_auto,
                            record_key, count_uplift, count_reconnect, count_broken};
    }

    void start() { scanner_ = std::thread([] { thread_key_scan(nullptr); }); }

    void TearDown() override
    {
        panel_release_all();
        panel_rocker(Rocker::off);
        panel_button(false);
        g_net_status = 1;
        KeyScanFlag = 0;
        if (scanner_.joinable())
            scanner_.join();
        KeyScanFlag = 1;
        g_key_scan_calls = saved_;
    }

    static std::vector<int> codes()
    {
        std::lock_guard<std::mutex> guard(g_codes_lock);
        return g_codes;
    }

    std::thread scanner_;
    KeyScanCalls saved_{};
};

TEST_F(KeyScan, AHeldKeyIsHandledOnceAndReleasedOnce)
{
    start();
    key("enter", true);
    sleep_ms(600);
    EXPECT_EQ(codes(), std::vector<int>{0x37CA0E});
    EXPECT_EQ(g_uplift.load(), 0);
    key("enter", false);
    sleep_ms(50);
    EXPECT_EQ(codes().size(), 1u);
    EXPECT_EQ(g_uplift.load(), 1);
    EXPECT_EQ(panel_state().beeps, 1u);
    EXPECT_GE(panel_state().beep_ms.back(), 95);
    // The next press is a new key.
    key("7", true);
    sleep_ms(150);
    key("7", false);
    sleep_ms(50);
    EXPECT_EQ(codes(), (std::vector<int>{0x37CA0E, 0x3DCE0A}));
    EXPECT_EQ(g_uplift.load(), 2);
}

TEST_F(KeyScan, TwoKeysOfOneRowCallNoHandlerButTheRelease)
{
    // The scanner waits in the rocker loop while both keys go down, so it
    // sees them together.
    panel_rocker(Rocker::tele);
    start();
    sleep_ms(20);
    key("4", true);
    key("7", true);
    panel_rocker(Rocker::off);
    sleep_ms(300);
    ASSERT_EQ(codes().size(), 1u);
    EXPECT_FALSE(single_key_code(codes()[0])) << std::hex << codes()[0];
    EXPECT_EQ(g_uplift.load(), 0);
    key("4", false);
    sleep_ms(50);
    EXPECT_EQ(g_uplift.load(), 0);  // one key is still down
    key("7", false);
    sleep_ms(50);
    EXPECT_EQ(g_uplift.load(), 1);
    EXPECT_EQ(codes().size(), 1u);
}

TEST_F(KeyScan, RockerCallsOnceAndStopsOnceOnEveryChange)
{
    start();
    panel_rocker(Rocker::tele);
    sleep_ms(300);
    EXPECT_EQ(g_tele.load(), 1);
    EXPECT_EQ(g_stop.load(), 0);
    panel_rocker(Rocker::off);
    sleep_ms(50);
    EXPECT_EQ(g_stop.load(), 1);
    // Straight from tele to wide: the change ends tele with one stop and the
    // next pass starts wide.
    panel_rocker(Rocker::tele);
    sleep_ms(50);
    panel_rocker(Rocker::wide);
    sleep_ms(50);
    EXPECT_EQ(g_tele.load(), 2);
    EXPECT_EQ(g_stop.load(), 2);
    EXPECT_EQ(g_wide.load(), 1);
    panel_rocker(Rocker::off);
    sleep_ms(50);
    EXPECT_EQ(g_stop.load(), 3);
    EXPECT_EQ(panel_state().beeps, 0u);  // the rocker makes no sound
    EXPECT_EQ(g_uplift.load(), 0);
}

TEST_F(KeyScan, PushButtonBeepsAndCallsOnceWithoutRelease)
{
    start();
    panel_button(true);
    sleep_ms(400);
    EXPECT_EQ(g_auto.load(), 1);
    panel_button(false);
    sleep_ms(50);
    EXPECT_EQ(g_auto.load(), 1);
    EXPECT_EQ(g_uplift.load(), 0);
    EXPECT_EQ(panel_state().beeps, 1u);
}

TEST_F(KeyScan, KeySoundOffMakesNoBuzzerRequest)
{
    SystemPara.Buzzer = 0;
    start();
    for (const char* name : {"enter", "1", "search"}) {
        key(name, true);
        sleep_ms(30);
        key(name, false);
        sleep_ms(30);
    }
    panel_button(true);
    sleep_ms(30);
    panel_button(false);
    sleep_ms(30);
    EXPECT_EQ(codes().size(), 3u);
    EXPECT_EQ(g_auto.load(), 1);
    EXPECT_EQ(panel_state().beeps, 0u);
    EXPECT_EQ(gpio_levels(1) & GPIO1_BUZZER, 0u);
}

TEST_F(KeyScan, NetworkDownHandlesNoKeyAndReconnectsOnce)
{
    g_net_status = 0;
    start();
    sleep_ms(100);
    EXPECT_EQ(g_broken.load(), 1);  // the network-broken screen, once a second
    key("enter", true);
    sleep_ms(100);
    key("enter", false);
    sleep_ms(1200);
    EXPECT_TRUE(codes().empty());
    EXPECT_EQ(panel_state().beeps, 0u);
    EXPECT_EQ(g_reconnect.load(), 0);
    EXPECT_GE(g_broken.load(), 2);
    g_net_status = 1;
    sleep_ms(1200);
    EXPECT_EQ(g_reconnect.load(), 1);
    EXPECT_EQ(NetBrokenFlag.load(), 0);
    key("enter", true);
    sleep_ms(30);
    key("enter", false);
    sleep_ms(150);  // the beep comes first
    EXPECT_EQ(codes().size(), 1u);
    EXPECT_EQ(g_reconnect.load(), 1);
}

TEST_F(KeyScan, ADueReconnectionRunsOnceWhenTheNetworkIsUp)
{
    NetBrokenFlag = 1;
    start();
    sleep_ms(100);
    EXPECT_EQ(g_reconnect.load(), 1);
    EXPECT_EQ(NetBrokenFlag.load(), 0);
}

}  // namespace
