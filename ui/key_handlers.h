// Key handlers of the keys that have no screen module of their own yet
// (presets, tours and patterns), the PTZ and lens keys (defined in
// ui/ptz_commands.cpp), the camera-selection key and the key release.
// Enter and Escape are in ui/screen.h, the digits in ui/entry.h, the
// registry keys in ui/registry_ui.h, the setup key in ui/setup_menu.h.
#pragma once

void KeyboardSetTours();
void KeyboardSetPattern();
void KeyboardSpeed();
void KeyboardSet();
void KeyboardCallTour();
void KeyboardCallPattern();
void KeyboardIP();
void KeyboardCall();
void KeyboardTele();
void KeyboardWide();
void KeyboardOpen();
void KeyboardClose();
void KeyboardNear();
void KeyboardFar();
void KeyboardF1();
void KeyboardF2();
void KeyboardAuto();
void KeyboardUplift();

