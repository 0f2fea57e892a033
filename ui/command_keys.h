// What the command keys of the control screen share: arming a command, the
// not-supported message, and the number typed after them. (Whether they
// act now is camera_commands_active of ui/ptz_commands.h.)
#pragma once

#include <cstdint>

// Arms `command` on the control screen: its icon, the entry reset (the
// digits typed next are its number), CommandFlag.
void arm_command(int icon, int32_t command);

// A command key for what the camera lacks (its no_tours or no_patterns
// word is 1): shows the not-supported message and returns true.
bool camera_lacks(int32_t missing);

// The entry text read as a decimal number: its leading digits, 0 when there
// are none (the dot key types a dot, which ends the number).
int32_t typed_number();

// Whether anything has been typed since the entry was last reset.
bool typed_anything();
