// The 35 keys of the matrix.
#include "ui/keymap.h"

#include "ui/entry.h"
#include "ui/key_handlers.h"
#include "ui/registry_ui.h"
#include "ui/screen.h"
#include "ui/setup_menu.h"

const KeyEntry KeyTable[KEY_COUNT] = {
    {0x3F8E0C, "search", KeyboardSearch, 0},
    {0x3F8E0A, "inquire", KeyboardInquire, 0},
    {0x3F8C0E, "add", KeyboardAdd, 0},
    {0x3F8A0E, "prev", KeyboardPrev, 0},
    {0x3F860E, "esc", KeyboardESC, 0},
    {0x3F4E0C, "tour-setup", KeyboardSetTours, 0},
    {0x3F4E0A, "set-pattern", KeyboardSetPattern, 0},
    {0x3F4C0E, "speed", KeyboardSpeed, 0},
    {0x3F4A0E, "next", KeyboardNext, 0},
    {0x3F460E, "set", KeyboardSet, 0},
    {0x3ECE0C, "call-tour", KeyboardCallTour, 0},
    {0x3ECE0A, "call-pattern", KeyboardCallPattern, 0},
    {0x3ECC0E, "setup", KeyboardSetup, 0},
    {0x3ECA0E, "ip", KeyboardIP, 0},
    {0x3EC60E, "call", KeyboardCall, 0},
    {0x3DCE0C, "4", nullptr, '4'},
    {0x3DCE0A, "7", nullptr, '7'},
    {0x3DCA0E, "dot", nullptr, '.'},
    {0x3DC60E, "1", nullptr, '1'},
    {0x3BCE0C, "5", nullptr, '5'},
    {0x3BCE0A, "8", nullptr, '8'},
    {0x3BCA0E, "0", nullptr, '0'},
    {0x3BC60E, "2", nullptr, '2'},
    {0x37CE0C, "6", nullptr, '6'},
    {0x37CE0A, "9", nullptr, '9'},
    {0x37CA0E, "enter", KeyboardEnter, 0},
    {0x37C60E, "3", nullptr, '3'},
    {0x2FCE0C, "tele", KeyboardTele, 0},
    {0x2FCE0A, "open", KeyboardOpen, 0},
    {0x2FCA0E, "f1", KeyboardF1, 0},
    {0x2FC60E, "near", KeyboardNear, 0},
    {0x1FCE0C, "wide", KeyboardWide, 0},
    {0x1FCE0A, "close", KeyboardClose, 0},
    {0x1FCA0E, "f2", KeyboardF2, 0},
    {0x1FC60E, "far", KeyboardFar, 0},
};

const KeyEntry* key_lookup(int code)
{
    for (const KeyEntry& key : KeyTable)
        if (key.code == code)
            return &key;
    return nullptr;
}

bool key_dispatch(int code)
{
    const KeyEntry* key = key_lookup(code);
    if (key == nullptr)
        return false;
    if (key->handler != nullptr)
        key->handler();
    else
        KeyboardNumber(key->digit);
    return true;
}
