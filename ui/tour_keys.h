// The camera's preset tours: starting one by number (the call-tour key,
// then N and Enter), the tour refresh of the connection sequence, and the
// tour editor of the tour-setup key (states 14 to 17).
#pragma once

// The Enter branch of CommandFlag 10: starts tour N (slot N - 1 of
// TourList); N below 1 or above the 16 slots starts nothing.
void tour_enter_call();

// Reads the connected camera's tours into TourList (emptied first) and has
// the camera create tours until it has at least four (the ones the editor
// offers), then reads them again. Nothing for a camera without tours.
void KeyboardGetTours();

// The tour editor's screens. Each sets its state and makes line 2 the
// entry line.
void UI_SetTour();       // 14: which tour (1 to 4)
void UI_SetTourSpot();   // 15: the preset of the spot being added
void UI_SetTourTime();   // 16: its stay time in seconds
void UI_SetTourSpeed();  // 17: its speed
void UI_TourRange();     // a tour index outside 1 to 4 (state 14 stays)

// Enter on the editor's screens, with the number typed (an empty entry
// does nothing).
void tour_enter_index();  // 14: the tour to rebuild from its first spot
void tour_enter_preset(); // 15: the spot's preset
void tour_enter_time();   // 16: the spot's stay time
void tour_enter_speed();  // 17: the spot's speed; the tenth spot saves the tour
