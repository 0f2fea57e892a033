// The screens as records: one row per screen state saying how the screen is
// drawn, what Enter, Escape and the stick's straight directions do on it,
// and where the digit keys type. KeyboardEnter, KeyboardESC, KeyboardNumber,
// the stick operations and the deletion step look their screen's row up
// here; a new screen is its functions and one row.
//
// A second, smaller table does the same for the commands armed on the
// control screen (CommandFlag): what Enter carries out and what a key
// release ends.
#pragma once

#include <cstdint>

// Where KeyboardNumber puts characters on a screen.
enum class FieldKind {
    none,      // the digit keys do nothing
    digits,    // digits and dot
    command,   // digits and dot, only while a command is armed
    multitap,  // multi-tap letters on line `entry_line`
};

struct EntryField {
    FieldKind kind;
    int line;          // LCD line; for multitap fields DisplayPara.entry_line
    int first_column;  // column of the first character
    int most;          // characters the field takes
    int cursor_limit;  // "-" after a character while the count is at most this; -1: none
};

using ScreenAction = void (*)();

struct Screen {
    int32_t state;         // the screen state of the row
    ScreenAction draw;     // draws the screen; none: the field moves on the screen shown
    ScreenAction enter;    // Enter (the entry is reset afterwards by KeyboardEnter)
    ScreenAction escape;   // Escape (the entry is reset afterwards by KeyboardESC)
    EntryField field;      // where the digit keys type
    // The stick's straight directions off the camera, on a new deflection
    // only (not on a change of speed).
    ScreenAction up;
    ScreenAction down;
    ScreenAction left;
    ScreenAction right;
};

// The row of a screen state; states without a screen get a row whose Escape
// reconnects the current camera and which does nothing else.
const Screen& screen_row(int32_t state);

// Sets the screen state and draws its screen.
void goto_screen(int32_t state);

struct Command {
    int32_t flag;          // the CommandFlag value of the row
    ScreenAction enter;    // Enter on the control screen with this command armed
    bool held;             // a key being held: its release ends the command
    ScreenAction release;  // what the release stops (with `held`)
    bool keeps_icon;       // a key release leaves the icon (an entry waits for digits or Enter)
};

// The row of a CommandFlag value; values without a command get an empty row.
const Command& command_row(int32_t flag);

// Enter on the control screen: the armed command's Enter.
void command_enter();
