// Storing and calling camera presets by number: the set-preset and
// call-preset keys arm the command, the digits give N, Enter carries it out
// with the token "preset" followed by N.
#pragma once

#include <cstdint>

// The preset number a command uses: N itself from 1 to the camera's preset
// count (nodes.max_presets), 1 otherwise.
int32_t preset_number(int32_t n);

// The Enter branches of CommandFlag 2 (store the present position as
// preset N, then re-read the preset list) and 3 (go to preset N).
void preset_enter_set();
void preset_enter_call();

// Re-reads the connected camera's preset list into PresetList (cleared
// first); "Get preset failed!" when the read fails.
void KeyboardGetPreset();
