#include "sim/hw/lcd_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// A yellow-green STN module: lit and unlit background, unlit dot, dark dot.
constexpr Rgb kLit{0xB4, 0xCC, 0x3C};
constexpr Rgb kUnlit{0x7E, 0x8C, 0x46};
constexpr Rgb kDark{0x1C, 0x2A, 0x14};

Rgb shade(Rgb c, int delta)
{
    auto f = [delta](uint8_t v) { return static_cast<uint8_t>(v + delta < 0 ? 0 : v + delta > 255 ? 255 : v + delta); };
    return {f(c.r), f(c.g), f(c.b)};
}

struct FileCloser {
    FILE* f;
    ~FileCloser()
    {
        if (f != nullptr)
            std::fclose(f);
    }
};

} // namespace

bool lcd_write_png(const LcdDots& dots, bool backlight, int scale, const std::string& path,
                   std::string& error)
{
    if (scale < 1)
        scale = 1;
    const int margin = 2 * scale;
    const int width = 160 * scale + 2 * margin;
    const int height = 32 * scale + 2 * margin;
    const Rgb bg = backlight ? kLit : kUnlit;
    const Rgb off = shade(bg, -10);
    const int gap = scale >= 4 ? 1 : 0;

    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb c = bg;
            const int dx = x - margin, dy = y - margin;
            if (dx >= 0 && dy >= 0 && dx < 160 * scale && dy < 32 * scale) {
                const int col = dx / scale, row = dy / scale;
                const bool in_gap = gap != 0 && (dx % scale >= scale - gap || dy % scale >= scale - gap);
                const bool set = (dots[row][col / 8] & (0x80 >> (col % 8))) != 0;
                c = in_gap ? bg : set ? kDark : off;
            }
            uint8_t* p = &image[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }

    FileCloser file{std::fopen(path.c_str(), "wb")};
    if (file.f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = &image[static_cast<size_t>(y) * width * 3];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = path + ": PNG write failed";
        return false;
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
