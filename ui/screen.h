// Enter and Escape (each looks up its screen's row, ui/screen_table.h),
// the start screen, the control screen and the not-supported message.
#pragma once

void KeyboardEnter();
void KeyboardESC();

// Draws the start screen (state 0) and waits until the network is usable.
void UI_Start();
// Draws the control screen (state 1) for the current camera.
void UI_ConnectOK();
// Shows "NOT SUPPORT!" on line 1; the state and line 2 stay as they are.
void UI_NotSupport();

// The network-broken text over both lines (also drawn by the key scanner).
void UI_NetworkBroken();
