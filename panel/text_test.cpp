// Text, icon and picture drawing through the bench's LCD model.
#include "panel/lcd_test_fixture.h"

#include <gmock/gmock.h>

#include <thread>

using ::testing::HasSubstr;

namespace {

const std::string kBlank(20, ' ');

std::string padded(const std::string& s) { return s + std::string(20 - s.size(), ' '); }

std::vector<uint8_t> dark_cell() { return std::vector<uint8_t>(32, 0xFF); }

struct TextCase {
    const char* name;
    void (*before)();
    void (*draw)();
    std::string line1;
    std::string line2;
    // A cell to look at and what it must show: the characters alone (the
    // picture under them gone) or the characters over the untouched picture.
    int line;
    int cell;
    bool picture_kept;
    const char* bus; // a run of bytes the draw must send (empty: not checked)
};

} // namespace

TEST_F(PanelTest, TextOperationsFollowTheScreenModel)
{
    const TextCase cases[] = {
        {"text over a picture replaces the picture in its cell",
         [] { LcmClearBMP(0xFF); }, [] { DisplayString(1, 15, "01"); },
         padded("              01"), kBlank, 1, 8, false, "c87 d30 d31"},
        {"an even column rewrites the left half from the shadow",
         [] { DisplayString(1, 1, "AB"); }, [] { DisplayString(1, 2, "X"); },
         padded("AX"), kBlank, 1, 1, false, "c30 c80 d41 d58"},
        {"a single character leaves the picture of its cell",
         [] { LcmClearBMP(0xFF); }, [] { DisplayChar(2, 6, '-'); },
         kBlank, padded("     -"), 2, 3, true, "c30 c92 d20 d2d"},
        {"a whole screen from line 1 fills line 1 then line 2",
         nullptr, [] { DisplayString(1, 1, "ABCDEFGHIJKLMNOPQRSTabcdefghijklmnopqrst"); },
         "ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnopqrst", 2, 10, false, "c89 d53 d54 c90 d61 d62"},
        {"a whole screen from line 2 wraps back to line 1",
         nullptr, [] { DisplayString(2, 1, "ABCDEFGHIJKLMNOPQRSTabcdefghijklmnopqrst"); },
         "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST", 1, 1, false, "c99 d53 d54 c80 d61 d62"},
        {"an odd last byte goes alone into the left half",
         [] { DisplayString(1, 1, "wxyz"); }, [] { DisplayString(1, 1, "ABC"); },
         padded("ABCz"), kBlank, 1, 2, false, "c80 d41 d42 c81 d43"},
    };
    for (const TextCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        TearDown();
        SetUp();
        if (tc.before != nullptr)
            tc.before();
        const LcdDots picture = lcd_graphics();
        const std::string bus = bus_of(tc.draw);
        if (tc.bus[0] != '\0') {
            EXPECT_THAT(bus, HasSubstr(tc.bus));
        }
        const auto text = lcd_text();
        EXPECT_EQ(text[0], tc.line1);
        EXPECT_EQ(text[1], tc.line2);

        const int k = 20 * (tc.line - 1) + 2 * (tc.cell - 1);
        const std::string row = tc.line == 1 ? text[0] : text[1];
        const auto glyphs = glyph_cell(row[2 * (tc.cell - 1)], row[2 * (tc.cell - 1) + 1]);
        const auto graphics = cell_of(lcd_graphics(), tc.line, tc.cell);
        const auto shown = cell_of(lcd_dots(), tc.line, tc.cell);
        if (tc.picture_kept) {
            EXPECT_EQ(graphics, cell_of(picture, tc.line, tc.cell));
        } else {
            EXPECT_EQ(graphics, std::vector<uint8_t>(32, 0));
            EXPECT_EQ(shown, glyphs);
        }
        EXPECT_EQ(LcdTextShadow[k], static_cast<unsigned char>(row[2 * (tc.cell - 1)]));
    }
}

TEST_F(PanelTest, TextLeavesNeighbouringPicturesAlone)
{
    LcmClearBMP(0xFF);
    DisplayString(1, 15, "01");
    const LcdDots g = lcd_graphics();
    EXPECT_EQ(cell_of(g, 1, 7), dark_cell());
    EXPECT_EQ(cell_of(g, 1, 9), dark_cell());
    EXPECT_EQ(cell_of(g, 2, 8), dark_cell());
}

TEST_F(PanelTest, PositionBelowOneDrawsNothingAndReleasesTheGuard)
{
    for (auto pos : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 5}}) {
        EXPECT_EQ(bus_of([&] { DisplayString(pos.first, pos.second, "NO"); }), "");
        EXPECT_EQ(bus_of([&] { DisplayChar(pos.first, pos.second, 'N'); }), "");
        EXPECT_EQ(lcd_busy.load(), 0);
    }
    DisplayString(1, 1, "YES");
    EXPECT_EQ(lcd_text()[0], padded("YES"));
}

TEST_F(PanelTest, DrawingCallDuringAnotherIsDropped)
{
    // Stop the first drawing in the middle of its byte stream.
    lcd_pause_after(100);
    std::thread first([] { LcmClearBMP(0xFF); });
    ASSERT_TRUE(lcd_wait_paused(5000));
    const uint64_t bytes = panel_state().lcd_bytes;
    DisplayString(1, 1, "LOST");
    DisplayIco(DotIco[ICO_UP]);
    DisplayChar(2, 1, 'x');
    LcmClearStr(' ');
    EXPECT_EQ(panel_state().lcd_bytes, bytes); // nothing reached the bus
    lcd_resume();
    first.join();

    EXPECT_EQ(lcd_text()[0], kBlank);
    EXPECT_EQ(cell_of(lcd_graphics(), 2, 10), dark_cell()); // the clear finished whole
    EXPECT_EQ(lcd_busy.load(), 0);
    DisplayString(1, 1, "NEXT");
    EXPECT_EQ(lcd_text()[0], padded("NEXT"));
}

TEST_F(PanelTest, IconsGoToTheIconAreaAndAreRecognised)
{
    for (int i = 0; i < DOT_ICO_COUNT; ++i) {
        SCOPED_TRACE(i);
        DisplayIco(DotIco[i]);
        EXPECT_EQ(lcd_icon(), i);
    }
    LcmClearIco(0);
    EXPECT_EQ(lcd_icon(), LCD_ICON_NONE);
    // The icon area is cells 9 and 10 of line 2 and nothing else.
    DisplayIco(DotIco[ICO_ENTER]);
    const LcdDots g = lcd_graphics();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 20; ++x)
            if (y < 16 || x < 16) {
                ASSERT_EQ(g[y][x], 0) << "dot byte " << x << " of row " << y;
            }
    EXPECT_EQ(g[16][16], DotIco[ICO_ENTER][0]);
    EXPECT_EQ(g[31][19], DotIco[ICO_ENTER][63]);
}

TEST_F(PanelTest, ClearStrRunsLinearlyOverTheUnseenWords)
{
    DisplayString(1, 1, "ABCDEFGHIJKLMNOPQRSTabcdefghijklmnopqrst");
    LcmClearStr(' ');
    const auto text = lcd_text();
    EXPECT_EQ(text[0], kBlank);
    EXPECT_EQ(text[1], "        ijklmnopqrst"); // only cells 1-4 of line 2
    EXPECT_EQ(LcdTextShadow[0], 'A');            // the shadow is not changed
}

TEST_F(PanelTest, LogoFillsTheWholeGraphicLayer)
{
    DisplayLogo(DotLogo);
    const LcdDots g = lcd_graphics();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(g[y][x], DotLogo[20 * y + x]);
}

TEST_F(PanelTest, CostOfEachOperationInByteCycles)
{
    struct Cost {
        const char* name;
        bool text; // starts in the basic set, as after any text operation
        void (*draw)();
        uint64_t bytes;
    } costs[] = {
        // 20 cells of graphics cleared (1280) and 20 cells of text (60),
        // after the two instruction-set switches (EnableDraw, EnableBaseCMD).
        {"40-character text", true, [] { DisplayString(1, 1, "0123456789012345678901234567890123456789"); },
         1280 + 60 + 3},
        {"graphic clear", false, [] { LcmClearBMP(0); }, 704},
        {"logo", false, [] { DisplayLogo(DotLogo); }, 704},
        {"icon", false, [] { DisplayIco(DotIco[0]); }, 96},
        {"icon clear", false, [] { LcmClearIco(0); }, 96},
    };
    for (const Cost& c : costs) {
        SCOPED_TRACE(c.name);
        if (c.text)
            EnableBaseCMD();
        else
            EnableDraw(); // a run of graphic operations switches once
        const PanelState before = panel_state();
        c.draw();
        const PanelState after = panel_state();
        EXPECT_EQ(after.lcd_bytes - before.lcd_bytes, c.bytes);
        EXPECT_EQ(after.gpio_requests - before.gpio_requests, 6 * c.bytes);
    }
}
