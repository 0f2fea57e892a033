// Shared pieces of the panel models (not for use outside sim/hw).
#pragma once

#include <atomic>
#include <cstdint>

// Grows whenever something visible changes (LCD, LED, buzzer, backlight).
extern std::atomic<uint64_t> g_panel_seq;

// LCD controller: one byte latched on the falling edge of EN.
void lcd_latch(bool data, uint8_t value);
void lcd_model_reset();

struct PanelState;
// Fills the LED, buzzer, backlight, beep and request fields.
void gpio_state_into(PanelState& s);
void lcd_state_into(PanelState& s);

void gpio_model_reset();
void adc_model_reset();
void devices_reset();
