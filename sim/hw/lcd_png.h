// Writing the LCD's dots as a PNG picture in the module's colours.
#pragma once

#include "sim/hw/panel_model.h"

#include <string>

// Each dot becomes a `scale` x `scale` square (with a thin gap between dots
// from scale 4 on), inside a margin of two dots. Returns false and sets
// `error` when the file cannot be written.
bool lcd_write_png(const LcdDots& dots, bool backlight, int scale, const std::string& path,
                   std::string& error);
