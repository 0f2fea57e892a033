// The keymap: what each of the 35 matrix keys means. A key's code is the
// scanner's column reading plus its row reading.
#pragma once

// One key of the matrix: its code, its name on the bench's panel, and its
// handler (digit keys: KeyboardNumber with `digit`).
struct KeyEntry {
    int code;
    const char* name;
    void (*handler)();
    char digit;
};
constexpr int KEY_COUNT = 35;
extern const KeyEntry KeyTable[KEY_COUNT];

// The entry of a key code, or null for a code of no single key.
const KeyEntry* key_lookup(int code);
// Runs the handler of a key code; false when the code is no key. This is
// the scanner's key call.
bool key_dispatch(int code);
