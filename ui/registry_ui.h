// Screens and keys of the camera registry: the search-result and saved
// lists, adding a camera (found or by hand), choosing the current camera.
#pragma once

#include <cstdint>

// Screens.
void UI_SearchInfor();  // "Searching onvif device..."
void UI_Search();       // search-result list at search_index, state 3
void UI_Inquire();      // saved list at list_index, state 2
void UI_Search_Add();   // user and password of a found camera, state 4
void UI_Handle_Add();   // address and port of a camera added by hand, state 8
void UI_Handle_Add2();  // its user and password, state 6
void UI_TooMany();      // registry full; the state stays
void UI_FormatError();  // address format notice

// Keys.
void KeyboardSearch();   // discovery, then the search-result list
void KeyboardInquire();  // the saved list
void KeyboardAdd();      // adds the shown found camera, or one by hand
void KeyboardNext();     // next camera of the registry, connected
void KeyboardPrev();     // previous camera of the registry, connected

// 80 when `text` is a dotted IPv4 address, else 81.
int netIpIsValid(const char* text);
// The address fields' check: true when `text` passes netIpIsValid;
// otherwise the format error shows for a second and the entry starts again
// (goto_screen(`retry_state`)).
bool entry_address_valid(const char* text, int32_t retry_state);

// The Enter branches of the registry screens: the shown saved camera
// (state 2), the selection by number or address byte (state 1 with
// CommandFlag 1) and the steps of adding a camera (states 4 to 9).
void registry_enter_saved_list();
void registry_enter_selection();
void registry_enter_found_user();      // 4: the name is kept, the password follows
void registry_enter_found_password();  // 5: the camera is saved, back to the results
void registry_enter_hand_address();    // 8: a valid address moves on to the port
void registry_enter_hand_port();       // 9: the user name follows
void registry_enter_hand_user();       // 6: the password follows
void registry_enter_hand_password();   // 7: the camera is saved and connected

// The stick on the two lists (states 2 and 3): `step` -1 shows the previous
// entry, +1 the next one, both wrapping around. Does nothing on an empty list
// or another screen.
void registry_list_step(int step);
void registry_list_previous();  // registry_list_step(-1)
void registry_list_next();      // registry_list_step(+1)
