// The 25 status icons shown in the icon area (cells 9 and 10 of line 2).
//
// Each icon is 32 x 16 dots, 16 rows of 4 bytes, most significant bit
// leftmost, a set bit a dark dot: a dark rounded badge with a light
// pictogram or caption. The bitmaps are drawn as text in panel/icons_art.h
// ('#' dark, anything else light) and turned into bytes at compile time, so
// the table is a constant that any part of the program (and the bench's
// display model, to tell which icon is shown) can include.
#pragma once

#include <cstddef>

enum DotIcoIndex : int {
    ICO_RIGHT_DOWN = 0,
    ICO_RIGHT_UP = 1,
    ICO_LEFT_DOWN = 2,
    ICO_LEFT_UP = 3,
    ICO_IRIS_CLOSE = 4,
    ICO_IRIS_OPEN = 5,
    ICO_ZOOM_WIDE = 6,
    ICO_ZOOM_TELE = 7,
    ICO_FOCUS_FAR = 8,
    ICO_FOCUS_NEAR = 9,
    ICO_CALL_PRESET = 10,
    ICO_SET_PRESET = 11,
    ICO_SPEED_FAST = 12,
    ICO_SPEED_MIDDLE = 13,
    ICO_SPEED_SLOW = 14,
    ICO_CALL_PATTERN = 15,
    ICO_SET_PATTERN = 16,
    ICO_CALL_TOUR = 17,
    ICO_RIGHT = 18,
    ICO_LEFT = 19,
    ICO_DOWN = 20,
    ICO_UP = 21,
    ICO_IP = 22,
    ICO_ESC = 23,
    ICO_ENTER = 24,
    DOT_ICO_COUNT = 25
};

constexpr int DOT_ICO_WIDTH = 32;
constexpr int DOT_ICO_HEIGHT = 16;
constexpr int DOT_ICO_BYTES = 64;

#include "panel/icons_art.h"

namespace nk_bitmap {

// Packs one text row of `width` dots into bytes, MSB leftmost.
constexpr void pack_row(const char* row, int width, unsigned char* out)
{
    for (int x = 0; x < width; ++x) {
        if (row[x] == '#')
            out[x / 8] = static_cast<unsigned char>(out[x / 8] | (0x80 >> (x % 8)));
    }
}

struct DotIcoTable {
    unsigned char bytes[DOT_ICO_COUNT][DOT_ICO_BYTES];
};

constexpr DotIcoTable make_dot_ico()
{
    DotIcoTable t{};
    for (int i = 0; i < DOT_ICO_COUNT; ++i)
        for (int r = 0; r < DOT_ICO_HEIGHT; ++r)
            pack_row(kDotIcoArt[i][r], DOT_ICO_WIDTH, &t.bytes[i][r * 4]);
    return t;
}

inline constexpr DotIcoTable kDotIcoTable = make_dot_ico();

} // namespace nk_bitmap

// DotIco[i] is the 64-byte bitmap of icon i (a DotIcoIndex).
inline constexpr const unsigned char (&DotIco)[DOT_ICO_COUNT][DOT_ICO_BYTES] =
    nk_bitmap::kDotIcoTable.bytes;
