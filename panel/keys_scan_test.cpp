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
#include <functional>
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

// Waits for what the scanner must do rather than for a guessed time, so the
// tests hold on a loaded machine: `done` within a generous deadline.
bool eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleep_ms(1);
    }
    return true;
}

// Waits until the scanner has read the row lines (the rocker's pins, the
// push-button's pin) `n` more times: after that, anything it was going to
// do about what it read has been done, so a count that must not grow can be
// checked.
bool rows_read(uint64_t n)
{
    const uint64_t until = panel_key_sight().row_reads + n;
    return eventually([&] { return panel_key_sight().row_reads >= until; });
}
bool rocker_read(uint64_t n)
{
    const uint64_t until = panel_zoom_reads() + n;
    return eventually([&] { return panel_zoom_reads() >= until; });
}
bool button_read(uint64_t n)
{
    const uint64_t until = panel_button_reads() + n;
    return eventually([&] { return panel_button_reads() >= until; });
}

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
    ASSERT_TRUE(eventually([] { return codes().size() == 1; }));
    ASSERT_TRUE(rows_read(50));  // held through fifty polls of the rows
    EXPECT_EQ(codes(), std::vector<int>{0x37CA0E});
    EXPECT_EQ(g_uplift.load(), 0);
    key("enter", false);
    ASSERT_TRUE(eventually([] { return g_uplift == 1; }));
    ASSERT_TRUE(rocker_read(2));  // two more passes of the loop
    EXPECT_EQ(codes().size(), 1u);
    EXPECT_EQ(g_uplift.load(), 1);
    EXPECT_EQ(panel_state().beeps, 1u);
    EXPECT_GE(panel_state().beep_ms.back(), 95);
    // The next press is a new key.
    key("7", true);
    ASSERT_TRUE(eventually([] { return codes().size() == 2; }));
    key("7", false);
    ASSERT_TRUE(eventually([] { return g_uplift == 2; }));
    EXPECT_EQ(codes(), (std::vector<int>{0x37CA0E, 0x3DCE0A}));
}

TEST_F(KeyScan, TwoKeysOfOneRowCallNoHandlerButTheRelease)
{
    // The scanner waits in the rocker loop while both keys go down, so it
    // sees them together.
    panel_rocker(Rocker::tele);
    start();
    ASSERT_TRUE(eventually([] { return g_tele == 1; }));
    key("4", true);
    key("7", true);
    panel_rocker(Rocker::off);
    ASSERT_TRUE(eventually([] { return codes().size() == 1; }));
    ASSERT_TRUE(rows_read(20));
    ASSERT_EQ(codes().size(), 1u);
    EXPECT_FALSE(single_key_code(codes()[0])) << std::hex << codes()[0];
    EXPECT_EQ(g_uplift.load(), 0);
    key("4", false);
    ASSERT_TRUE(rows_read(5));
    EXPECT_EQ(g_uplift.load(), 0);  // one key is still down
    key("7", false);
    ASSERT_TRUE(eventually([] { return g_uplift == 1; }));
    ASSERT_TRUE(rocker_read(2));
    EXPECT_EQ(g_uplift.load(), 1);
    EXPECT_EQ(codes().size(), 1u);
}

TEST_F(KeyScan, RockerCallsOnceAndStopsOnceOnEveryChange)
{
    start();
    panel_rocker(Rocker::tele);
    ASSERT_TRUE(eventually([] { return g_tele == 1; }));
    ASSERT_TRUE(rocker_read(50));  // held through fifty polls
    EXPECT_EQ(g_tele.load(), 1);
    EXPECT_EQ(g_stop.load(), 0);
    panel_rocker(Rocker::off);
    ASSERT_TRUE(eventually([] { return g_stop == 1; }));
    // Straight from tele to wide: the change ends tele with one stop and the
    // next pass starts wide.
    panel_rocker(Rocker::tele);
    ASSERT_TRUE(eventually([] { return g_tele == 2; }));
    panel_rocker(Rocker::wide);
    ASSERT_TRUE(eventually([] { return g_wide == 1; }));
    EXPECT_EQ(g_tele.load(), 2);
    EXPECT_EQ(g_stop.load(), 2);
    panel_rocker(Rocker::off);
    ASSERT_TRUE(eventually([] { return g_stop == 3; }));
    ASSERT_TRUE(rocker_read(5));
    EXPECT_EQ(g_stop.load(), 3);
    EXPECT_EQ(g_wide.load(), 1);
    EXPECT_EQ(panel_state().beeps, 0u);  // the rocker makes no sound
    EXPECT_EQ(g_uplift.load(), 0);
}

TEST_F(KeyScan, PushButtonBeepsAndCallsOnceWithoutRelease)
{
    start();
    panel_button(true);
    ASSERT_TRUE(eventually([] { return g_auto == 1; }));
    ASSERT_TRUE(button_read(50));  // held through fifty polls
    EXPECT_EQ(g_auto.load(), 1);
    panel_button(false);
    ASSERT_TRUE(button_read(3));
    EXPECT_EQ(g_auto.load(), 1);
    EXPECT_EQ(g_uplift.load(), 0);
    EXPECT_EQ(panel_state().beeps, 1u);
}

TEST_F(KeyScan, KeySoundOffMakesNoBuzzerRequest)
{
    SystemPara.Buzzer = 0;
    start();
    int released = 0;
    for (const char* name : {"enter", "1", "search"}) {
        key(name, true);
        ASSERT_TRUE(eventually([&] { return codes().size() == static_cast<size_t>(released + 1); })) << name;
        key(name, false);
        ++released;
        ASSERT_TRUE(eventually([&] { return g_uplift == released; })) << name;
    }
    panel_button(true);
    ASSERT_TRUE(eventually([] { return g_auto == 1; }));
    panel_button(false);
    ASSERT_TRUE(button_read(3));
    EXPECT_EQ(codes().size(), 3u);
    EXPECT_EQ(g_auto.load(), 1);
    EXPECT_EQ(panel_state().beeps, 0u);
    EXPECT_EQ(gpio_levels(1) & GPIO1_BUZZER, 0u);
}

TEST_F(KeyScan, NetworkDownHandlesNoKeyAndReconnectsOnce)
{
    g_net_status = 0;
    start();
    ASSERT_TRUE(eventually([] { return g_broken >= 1; }));  // the network-broken screen, once a second
    const uint64_t reads = panel_key_sight().row_reads;
    key("enter", true);
    sleep_ms(100);
    key("enter", false);
    ASSERT_TRUE(eventually([] { return g_broken >= 3; }));  // two more seconds down
    EXPECT_TRUE(codes().empty());
    EXPECT_EQ(panel_key_sight().row_reads, reads) << "no key is read while the network is down";
    EXPECT_EQ(panel_state().beeps, 0u);
    EXPECT_EQ(g_reconnect.load(), 0);
    g_net_status = 1;
    ASSERT_TRUE(eventually([] { return g_reconnect == 1; }));
    EXPECT_EQ(NetBrokenFlag.load(), 0);
    key("enter", true);
    ASSERT_TRUE(eventually([] { return codes().size() == 1; }));
    key("enter", false);
    ASSERT_TRUE(eventually([] { return g_uplift == 1; }));
    ASSERT_TRUE(rocker_read(2));
    EXPECT_EQ(codes().size(), 1u);
    EXPECT_EQ(g_reconnect.load(), 1);
}

TEST_F(KeyScan, ADueReconnectionRunsOnceWhenTheNetworkIsUp)
{
    NetBrokenFlag = 1;
    start();
    ASSERT_TRUE(eventually([] { return g_reconnect == 1; }));
    ASSERT_TRUE(rocker_read(3));
    EXPECT_EQ(g_reconnect.load(), 1);
    EXPECT_EQ(NetBrokenFlag.load(), 0);
}

}  // namespace
