// Digit keys, multi-tap letters and the deletion step.
#include "ui/entry.h"

#include "panel/text.h"
#include "ui/ui_state.h"

#include <cstdio>

const unsigned char MultiTapGroups[10][6] = {
    {1, '0'},
    {1, '1'},
    {4, 'a', 'b', 'c', '2'},
    {4, 'd', 'e', 'f', '3'},
    {4, 'g', 'h', 'i', '4'},
    {4, 'j', 'k', 'l', '5'},
    {4, 'm', 'n', 'o', '6'},
    {5, 'p', 'q', 'r', 's', '7'},
    {4, 't', 'u', 'v', '8'},
    {5, 'w', 'x', 'y', 'z', '9'},
};

namespace {

bool is_multitap_state(int32_t state)
{
    return state >= STATE_FOUND_USER && state <= STATE_HAND_PASSWORD;
}

void multitap_key(char c)
{
    // The dot key has no letter group: it does nothing in these fields.
    if (c < '0' || c > '9')
        return;
    if (TypePara.count > 11)
        return;
    TypePara.pending = 1;
    if (static_cast<uint32_t>(static_cast<unsigned char>(c)) != (TypePara.last_key & 0xFF) &&
        TypePara.tap != 0) {
        TypePara.count++;
        TypePara.tap = 0;
        TypePara.last_key = static_cast<unsigned char>(c);
    }
    if (TypePara.ticks <= 9) {
        const unsigned char* group = MultiTapGroups[c - '0'];
        TypePara.last_key = static_cast<unsigned char>(c);
        int tap = TypePara.tap + 1;
        if (tap > group[0])
            tap = 1;
        TypePara.tap = tap;
        const char letter = static_cast<char>(group[tap]);
        const int count = TypePara.count;
        TypeParaStore(count, letter);
        DisplayChar(DisplayPara.entry_line, count + 6, letter);
    }
    TypePara.ticks = 0;
}

// Plain field: up to `most` characters from `first_column` on `line`, with
// the "-" cursor after the last one while `cursor_limit` is not reached
// (cursor_limit < 0: no cursor).
void field_key(char c, int line, int first_column, int most, int cursor_limit)
{
    const int count = TypePara.count;
    if (count >= most)
        return;
    TypeParaStore(count, c);
    TypePara.count = count + 1;
    DisplayChar(line, count + first_column, c);
    if (cursor_limit >= 0 && count + 1 <= cursor_limit)
        DisplayChar(line, count + 1 + first_column, '-');
}

// Where the field of a screen state lies: its line and the column of its
// first character. False for a screen without a field.
bool field_position(int32_t state, int& line, int& first_column)
{
    if (is_multitap_state(state)) {
        line = DisplayPara.entry_line;
        first_column = 6;
    } else if (state == STATE_HAND_ADDRESS) {
        line = 1;
        first_column = 4;
    } else if (state == STATE_HAND_PORT) {
        line = 2;
        first_column = 6;
    } else if (state >= STATE_SET_IP && state <= STATE_SET_GATEWAY) {
        line = 2;
        first_column = 1;
    } else if (state >= STATE_TOUR_INDEX && state <= STATE_TOUR_SPEED) {
        line = 2;
        first_column = 4;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void KeyboardNumber(char c)
{
    const int32_t state = DisplayPara.state;
    if (is_multitap_state(state)) {
        multitap_key(c);
    } else if (state == STATE_HAND_ADDRESS) {
        field_key(c, 1, 4, 15, 14);
    } else if (state == STATE_HAND_PORT) {
        field_key(c, 2, 6, 4, 4);
    } else if (state == STATE_START || state == STATE_CONTROL) {
        if (CommandFlag != 0)
            field_key(c, 2, 4, 4, -1);
    } else if (state >= STATE_SET_IP && state <= STATE_SET_GATEWAY) {
        field_key(c, 2, 1, 15, 14);
    } else if (state >= STATE_TOUR_INDEX && state <= STATE_TOUR_SPEED) {
        field_key(c, 2, 4, 2, 2);
    }
}

void type_accept_pending()
{
    const int count = TypePara.count + 1;
    TypePara.count = count;
    TypePara.tap = 0;
    TypePara.pending = 0;
    TypePara.ticks = 0;
    DisplayChar(DisplayPara.entry_line, count + 6, '-');
}

void type_timer_tick()
{
    if (TypePara.pending == 0)
        return;
    if (++TypePara.ticks > 9) {
        type_accept_pending();
        std::printf("Type over\n");
    }
}

void EntryDeleteLast()
{
    const int32_t state = DisplayPara.state;
    int line = 0, first_column = 0;
    if (!field_position(state, line, first_column))
        return;
    const int old_count = TypePara.count;
    if (old_count <= 0)
        return;
    const int count = old_count - 1;
    TypePara.count = count;
    TypePara.text[count] = 0;
    if (is_multitap_state(state)) {
        TypePara.tap = 0;
        TypePara.pending = 0;
        TypePara.ticks = 0;
    }
    DisplayChar(line, old_count + first_column, ' ');
    DisplayChar(line, count + first_column, '-');
}
