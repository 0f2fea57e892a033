// What the command keys of the control screen share: whether they act now,
// and the number typed after them.
#pragma once

#include <cstdint>

// On the control screen with a camera connected (the disconnected flag is
// not 1): the preset, tour and pattern keys act only then.
bool command_keys_active();

// The entry text read as a decimal number: its leading digits, 0 when there
// are none (the dot key types a dot, which ends the number).
int32_t typed_number();

// Whether anything has been typed since the entry was last reset.
bool typed_anything();
