// Reading the pin multiplexer registers through /dev/gpio_pin_mux.
#pragma once

#include <cstdint>

constexpr uint32_t PIN_MUX_BASE = 0x99000050; // address of words[0]
constexpr int PIN_MUX_WORDS = 6;

// Opens /dev/gpio_pin_mux, reads its 24 bytes into `words` (zeroed first;
// they stay zero when the read fails) and closes it. Prints "Can not open
// /dev/gpio_pin_mux" or "read pin_mux_fd_gpio failed" on failure and returns
// false: callers then leave the multiplexer registers alone, since writing
// masked zeros would take their functions away from other pins.
bool read_pin_mux(uint32_t words[PIN_MUX_WORDS]);
