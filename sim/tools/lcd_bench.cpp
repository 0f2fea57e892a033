// Cost of the drawing operations through the bench's LCD and GPIO models:
// GPIO requests and byte cycles per operation, and the models' throughput.
//
//   build/bin/panel_lcd_bench
#include "panel/gpio.h"
#include "panel/lcd.h"
#include "panel/text.h"
#include "platform/platform.h"
#include "sim/hw/panel_model.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>

namespace {

void power_up()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    panel_model_reset();
    fd_gpio = dev_open("/dev/ftgpio_irq", O_RDWR | O_NONBLOCK);
    lcd_gpio_fd = fd_gpio;
    for (int c : {0x30, 0x03, 0x0C, 0x01, 0x06})
        WriteCommand(c);
}

// Runs `draw` and reports its GPIO requests and LCD byte cycles per call.
template <typename F>
void measure(benchmark::State& state, F draw)
{
    power_up();
    const PanelState before = panel_state();
    for (auto _ : state)
        draw();
    const PanelState after = panel_state();
    const double n = static_cast<double>(state.iterations());
    state.counters["gpio_per_op"] = static_cast<double>(after.gpio_requests - before.gpio_requests) / n;
    state.counters["bytes_per_op"] = static_cast<double>(after.lcd_bytes - before.lcd_bytes) / n;
    state.counters["gpio_per_s"] = benchmark::Counter(
        static_cast<double>(after.gpio_requests - before.gpio_requests), benchmark::Counter::kIsRate);
}

const char kScreen[] = "0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ";

void BM_DisplayString40(benchmark::State& state)
{
    // As on a screen change: a text call after another text call, so the
    // switch to the extended set is part of the cost.
    measure(state, [] { DisplayString(1, 1, kScreen); });
}

void BM_LcmClearBMP(benchmark::State& state)
{
    measure(state, [] { LcmClearBMP(0); });
}

void BM_DisplayLogo(benchmark::State& state)
{
    measure(state, [] { DisplayLogo(DotLogo); });
}

void BM_DisplayIco(benchmark::State& state)
{
    measure(state, [] { DisplayIco(DotIco[ICO_UP]); });
}

// The models alone: the six requests of a byte cycle without the EN pulse
// delay, i.e. what the GPIO and LCD models can absorb on one core.
void BM_ModelByteCycle(benchmark::State& state)
{
    power_up();
    RS_Low();
    WriteCommand(0x34);
    WriteCommand(0x36);
    WriteCommand(0x80);
    WriteCommand(0x80);
    RS_High();
    GpioRequest rw{{0, GPIO1_LCD_RW, 0}, {0, 0, 0}};
    GpioRequest lo{{GPIO0_LCD_D0_D3, 0, 0}, {0x5, 0, 0}};
    GpioRequest hi{{GPIO0_LCD_D4_D7, 0, 0}, {0xA0u << 15, 0, 0}};
    GpioRequest en_h{{0, GPIO1_LCD_EN, 0}, {0, GPIO1_LCD_EN, 0}};
    GpioRequest en_l{{0, GPIO1_LCD_EN, 0}, {0, 0, 0}};
    const PanelState before = panel_state();
    for (auto _ : state) {
        dev_ioctl(fd_gpio, GPIO_WRITE_OUTPUTS, &rw);
        dev_ioctl(fd_gpio, GPIO_WRITE_OUTPUTS, &lo);
        dev_ioctl(fd_gpio, GPIO_WRITE_OUTPUTS, &hi);
        dev_ioctl(fd_gpio, GPIO_WRITE_OUTPUTS, &en_h);
        dev_ioctl(fd_gpio, GPIO_WRITE_OUTPUTS, &en_l);
        dev_ioctl(fd_gpio, GPIO_WRITE_OUTPUTS, &rw);
    }
    const PanelState after = panel_state();
    state.counters["gpio_per_s"] = benchmark::Counter(
        static_cast<double>(after.gpio_requests - before.gpio_requests), benchmark::Counter::kIsRate);
    state.counters["bytes_per_s"] = benchmark::Counter(
        static_cast<double>(after.lcd_bytes - before.lcd_bytes), benchmark::Counter::kIsRate);
}

// A key-scanner read with a key held: the matrix circuit on the read path.
void BM_ModelMatrixRead(benchmark::State& state)
{
    power_up();
    panel_key(panel_key_index("enter"), true);
    RowOutput(0);
    ColumnInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetColumnValue());
    panel_release_all();
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_DisplayString40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LcmClearBMP)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayLogo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayIco)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelByteCycle);
BENCHMARK(BM_ModelMatrixRead);

BENCHMARK_MAIN();
