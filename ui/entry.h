// Text entry: the digit and dot keys on every screen with a field, the
// multi-tap letters of the user-name and password fields, the timer that
// accepts a pending letter, and the deletion of the last character.
#pragma once

#include <cstdint>

// Letter groups of the digit keys for multi-tap: row[0] is the group's
// length, then its letters in tap order.
extern const unsigned char MultiTapGroups[10][6];

// A digit key '0'..'9' or the dot key '.' on the current screen.
void KeyboardNumber(char c);

// One 100 ms tick of the multi-tap timer: counts towards accepting the
// pending letter and accepts it after one second.
void type_timer_tick();
// Accepts a pending multi-tap letter at once (as the timer would).
void type_accept_pending();

// Removes the last typed character of the field being typed, if any.
void EntryDeleteLast();

// The text-entry timer thread: type_timer_tick every 100 ms.
void* thread_type_timer(void* arg);
