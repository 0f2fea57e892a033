// The LCD model's character ROM: an 8 x 16 console font (PSF 1 or 2,
// optionally gzip-compressed) from the system's console fonts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using Glyph = std::array<uint8_t, 16>; // 16 rows, MSB leftmost

struct CharRom {
    std::array<Glyph, 256> glyphs{}; // by character code (Latin-1)
    bool loaded = false;
    std::string source;              // path it came from
};

// Loads an 8 x 16 font from `path`. Returns false (rom untouched) when the
// file is missing, unreadable or not an 8 x 16 PSF font.
bool psf_load(const std::string& path, CharRom& rom);

// The character ROM of the model: $NK_LCD_FONT if set, else the first of a
// few 8 x 16 fonts of the console-font packages. Loaded on first use; blank
// glyphs (and one warning on stderr) if none can be read.
const CharRom& lcd_char_rom();
