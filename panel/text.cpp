// Text, glyph and icon drawing on top of the LCD bus driver.
#include "panel/text.h"

#include <cstring>

const unsigned char LcdLineAddr[20] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86,
                                       0x87, 0x88, 0x89, 0x90, 0x91, 0x92, 0x93,
                                       0x94, 0x95, 0x96, 0x97, 0x98, 0x99};

unsigned char LcdTextShadow[40] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

namespace {

constexpr size_t kMaxText = 40;

// Text position: line index 0-1, cell index 0-9, wrapping from the end of
// line 1 to line 2 and from the end of line 2 back to line 1.
struct Cell {
    int l;
    int c;
    void wrap()
    {
        if (c > 9) {
            c = 0;
            ++l;
        }
        if (l > 1)
            l = 0;
    }
};

// Writes one or two bytes into character-RAM cell `at` and the shadow.
void write_cell(Cell at, const unsigned char* bytes, size_t count)
{
    WriteCommand(LcdLineAddr[at.l * 10 + at.c]);
    WriteData(bytes[0]);
    LcdTextShadow[at.l * 20 + 2 * at.c] = bytes[0];
    if (count > 1) {
        WriteData(bytes[1]);
        LcdTextShadow[at.l * 20 + 2 * at.c + 1] = bytes[1];
    }
}

// Writes the working text from `start` two bytes per cell.
void write_text(Cell start, const unsigned char* text, size_t len)
{
    Cell at = start;
    for (size_t i = 0; i < len; i += 2, ++at.c) {
        at.wrap();
        write_cell(at, text + i, len - i >= 2 ? 2 : 1);
    }
}

// Clears the graphic layer of `cells` cells from `start`.
void clear_graphics(Cell start, size_t cells)
{
    Cell at = start;
    for (size_t n = 0; n < cells; ++n, ++at.c) {
        at.wrap();
        for (int r = 0; r < 16; ++r) {
            WriteCommand(0x80 + 16 * at.l + r);
            WriteCommand(0x80 + at.c);
            WriteData(0);
            WriteData(0);
        }
    }
}

// Builds the working text: at an even column the cell's left half comes
// first, because the controller stores both halves of a cell together.
// Returns its length (at most 41).
size_t working_text(int line, int column, const char* text, unsigned char* out)
{
    size_t n = 0;
    if (column % 2 == 0)
        out[n++] = LcdTextShadow[(line - 1) * 20 + column - 2];
    const size_t len = strnlen(text, kMaxText);
    std::memcpy(out + n, text, len);
    return n + len;
}

// Positions the later, out-of-range starts on the screen instead of reading
// past the shadow table: line 3 is line 1 again and column 21 is column 1,
// as if the text had wrapped there.
void normalise(int& line, int& column)
{
    column = (column - 1) % 20 + 1;
    line = (line - 1) % 2 + 1;
}

void fill_rows(int first_row, int rows, int x_word, int bytes_per_row, const unsigned char* bitmap,
               int fill)
{
    EnableDraw();
    for (int r = 0; r < rows; ++r) {
        WriteCommand(0x80 + first_row + r);
        WriteCommand(0x80 + x_word);
        for (int i = 0; i < bytes_per_row; ++i)
            WriteData(bitmap != nullptr ? bitmap[r * bytes_per_row + i] : (fill & 0xFF));
    }
}

} // namespace

int DisplayString(int line, int column, const char* text)
{
    LcdBusyGuard guard;
    if (!guard.taken() || line < 1 || column < 1 || text == nullptr)
        return 0;
    normalise(line, column);
    unsigned char work[kMaxText + 2];
    const size_t len = working_text(line, column, text, work);
    if (len == 0)
        return 0;
    const Cell start{line - 1, (column - 1) / 2};
    EnableDraw();
    clear_graphics(start, (len + 1) / 2);
    EnableBaseCMD();
    write_text(start, work, len);
    return 0;
}

int DisplayChar(int line, int column, char ch)
{
    LcdBusyGuard guard;
    if (!guard.taken() || line < 1 || column < 1)
        return 0;
    normalise(line, column);
    const char text[2] = {ch, '\0'};
    unsigned char work[3];
    const size_t len = working_text(line, column, text, work);
    if (len == 0)
        return 0;
    EnableBaseCMD();
    write_text(Cell{line - 1, (column - 1) / 2}, work, len);
    return 0;
}

int LcmClearStr(int fill)
{
    LcdBusyGuard guard;
    if (!guard.taken())
        return 0;
    EnableBaseCMD();
    WriteCommand(0x80);
    for (int i = 0; i < 40; ++i)
        WriteData(fill & 0xFF);
    return 0;
}

int LcmClearBMP(int fill)
{
    LcdBusyGuard guard;
    if (guard.taken())
        fill_rows(0, 32, 0, 20, nullptr, fill);
    return 0;
}

int DisplayLogo(const unsigned char* bitmap)
{
    LcdBusyGuard guard;
    if (guard.taken() && bitmap != nullptr)
        fill_rows(0, 32, 0, 20, bitmap, 0);
    return 0;
}

int LcmClearIco(int fill)
{
    LcdBusyGuard guard;
    if (guard.taken())
        fill_rows(16, 16, 8, 4, nullptr, fill);
    return 0;
}

int DisplayIco(const unsigned char* bitmap)
{
    LcdBusyGuard guard;
    if (guard.taken() && bitmap != nullptr)
        fill_rows(16, 16, 8, 4, bitmap, 0);
    return 0;
}
