// The start-up picture: 160 x 32 dots, 32 rows of 20 bytes, MSB leftmost,
// set bit dark. Drawn as text in panel/logo_art.h and packed at compile time.
#pragma once

#include "panel/icons.h"

constexpr int DOT_LOGO_BYTES = 640;

#include "panel/logo_art.h"

namespace nk_bitmap {

struct DotLogoBitmap {
    unsigned char bytes[DOT_LOGO_BYTES];
};

constexpr DotLogoBitmap make_dot_logo()
{
    DotLogoBitmap b{};
    for (int r = 0; r < 32; ++r)
        pack_row(kDotLogoArt[r], 160, &b.bytes[r * 20]);
    return b;
}

inline constexpr DotLogoBitmap kDotLogoBitmap = make_dot_logo();

} // namespace nk_bitmap

inline constexpr const unsigned char (&DotLogo)[DOT_LOGO_BYTES] = nk_bitmap::kDotLogoBitmap.bytes;
