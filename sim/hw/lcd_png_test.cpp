// The PNG picture of the dots: size, and each dot at its place.
#include "sim/hw/lcd_png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool read_png(const std::string& path, Picture& pic)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    pic.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr) != 0;
}

bool dark(const uint8_t* p) { return p[0] + p[1] + p[2] < 200; }

} // namespace

TEST(LcdPng, EveryDotLandsAtItsPlace)
{
    LcdDots dots{};
    dots[0][0] = 0x80;  // top-left dot
    dots[31][19] = 0x01; // bottom-right dot
    dots[10][5] = 0x10;  // x = 43, y = 10
    const std::string path = "/tmp/nk-lcd-png-test-" + std::to_string(getpid()) + ".png";
    std::string error;
    const int scale = 4, margin = 8;
    ASSERT_TRUE(lcd_write_png(dots, true, scale, path, error)) << error;
    Picture pic;
    ASSERT_TRUE(read_png(path, pic));
    std::remove(path.c_str());
    EXPECT_EQ(pic.width, 160 * scale + 2 * margin);
    EXPECT_EQ(pic.height, 32 * scale + 2 * margin);

    int dark_dots = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 160; ++x)
            if (dark(pic.at(margin + x * scale + 1, margin + y * scale + 1))) {
                ++dark_dots;
                EXPECT_TRUE((x == 0 && y == 0) || (x == 159 && y == 31) || (x == 43 && y == 10))
                    << x << "," << y;
            }
    EXPECT_EQ(dark_dots, 3);

    EXPECT_FALSE(lcd_write_png(dots, true, scale, "/nonexistent/dir/x.png", error));
    EXPECT_NE(error.find("/nonexistent/dir/x.png"), std::string::npos);
}
