// Digit keys, multi-tap letters and the deletion step.
#include "ui/entry.h"

#include "panel/text.h"
#include "ui/screen_table.h"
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

void multitap_key(char c, int most)
{
    // The dot key has no letter group: it does nothing in these fields.
    if (c < '0' || c > '9')
        return;
    if (TypePara.count >= most)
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
void field_key(char c, const EntryField& field)
{
    const int count = TypePara.count;
    if (count >= field.most)
        return;
    TypeParaStore(count, c);
    TypePara.count = count + 1;
    DisplayChar(field.line, count + field.first_column, c);
    if (field.cursor_limit >= 0 && count + 1 <= field.cursor_limit)
        DisplayChar(field.line, count + 1 + field.first_column, '-');
}

}  // namespace

void KeyboardNumber(char c)
{
    const EntryField& field = screen_row(DisplayPara.state).field;
    switch (field.kind) {
    case FieldKind::none:
        break;
    case FieldKind::multitap:
        multitap_key(c, field.most);
        break;
    case FieldKind::command:
        if (CommandFlag != COMMAND_NONE)
            field_key(c, field);
        break;
    case FieldKind::digits:
        field_key(c, field);
        break;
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
    const EntryField& field = screen_row(DisplayPara.state).field;
    // The number typed after a command key is not edited.
    if (field.kind != FieldKind::digits && field.kind != FieldKind::multitap)
        return;
    const int line = field.kind == FieldKind::multitap ? DisplayPara.entry_line.load() : field.line;
    const int old_count = TypePara.count;
    if (old_count <= 0)
        return;
    const int count = old_count - 1;
    TypePara.count = count;
    TypePara.text[count] = 0;
    if (field.kind == FieldKind::multitap) {
        TypePara.tap = 0;
        TypePara.pending = 0;
        TypePara.ticks = 0;
    }
    DisplayChar(line, old_count + field.first_column, ' ');
    DisplayChar(line, count + field.first_column, '-');
}
