// The LCD model's font loader on small hand-made fonts and on the system's.
#include "sim/hw/psf_font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string write_temp(const std::vector<uint8_t>& bytes)
{
    char path[] = "/tmp/nk-psf-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Two glyphs: glyph 0 filled with 0x11, glyph 1 with 0x22.
void glyphs(std::vector<uint8_t>& v)
{
    v.insert(v.end(), 16, 0x11);
    v.insert(v.end(), 16, 0x22);
}

} // namespace

TEST(PsfFont, UnicodeTablesPlaceGlyphsByCharacterCode)
{
    // PSF 2 with a table: glyph 0 is 'B' (and a sequence that must not
    // count), glyph 1 is 'A' and 'a'.
    std::vector<uint8_t> v;
    put32(v, 0x864AB572);
    put32(v, 0);
    put32(v, 32);
    put32(v, 1); // has a table
    put32(v, 2);
    put32(v, 16);
    put32(v, 16);
    put32(v, 8);
    glyphs(v);
    for (uint8_t b : std::vector<uint8_t>{'B', 0xFE, 'A', 'A', 0xFF, 'A', 'a', 0xFF})
        v.push_back(b);
    const std::string p2 = write_temp(v);
    CharRom rom;
    ASSERT_TRUE(psf_load(p2, rom));
    EXPECT_EQ(rom.glyphs['B'][0], 0x11);
    EXPECT_EQ(rom.glyphs['A'][0], 0x22);
    EXPECT_EQ(rom.glyphs['a'][15], 0x22);
    EXPECT_EQ(rom.glyphs['C'][0], 0x00); // not in the font: blank
    std::remove(p2.c_str());

    // PSF 1 with a table (256 glyphs, two used): glyph 1 is 'x'.
    std::vector<uint8_t> w = {0x36, 0x04, 0x02, 16};
    glyphs(w);
    w.insert(w.end(), 254 * 16, 0);
    for (int g = 0; g < 256; ++g) {
        if (g == 1) {
            w.push_back('x');
            w.push_back(0);
        }
        w.push_back(0xFF);
        w.push_back(0xFF);
    }
    const std::string p1 = write_temp(w);
    CharRom rom1;
    ASSERT_TRUE(psf_load(p1, rom1));
    EXPECT_EQ(rom1.glyphs['x'][3], 0x22);
    EXPECT_EQ(rom1.glyphs[1][3], 0x00);
    std::remove(p1.c_str());
}

TEST(PsfFont, DamagedOrWrongSizeFontsAreRefused)
{
    std::vector<uint8_t> short_psf1 = {0x36, 0x04, 0x00, 16, 1, 2, 3};
    std::vector<uint8_t> psf1_8x8 = {0x36, 0x04, 0x00, 8};
    psf1_8x8.insert(psf1_8x8.end(), 256 * 8, 0);
    for (const auto& bytes : {short_psf1, psf1_8x8, std::vector<uint8_t>{'h', 'i'}}) {
        const std::string p = write_temp(bytes);
        CharRom rom;
        EXPECT_FALSE(psf_load(p, rom));
        EXPECT_FALSE(rom.loaded);
        std::remove(p.c_str());
    }
    CharRom rom;
    EXPECT_FALSE(psf_load("/nonexistent/font.psf", rom));
}

TEST(PsfFont, TheModelsRomHasDistinctLettersAndABlankSpace)
{
    const CharRom& rom = lcd_char_rom();
    ASSERT_TRUE(rom.loaded) << "no console font installed";
    EXPECT_EQ(rom.glyphs[' '], Glyph{});
    EXPECT_NE(rom.glyphs['A'], Glyph{});
    EXPECT_NE(rom.glyphs['A'], rom.glyphs['B']);
    EXPECT_NE(rom.glyphs['0'], rom.glyphs['O']);
}
