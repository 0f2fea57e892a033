// Stick operations: what a deflection means on the current screen (the
// sampler calls them through its call table): a camera move on the control
// screen with a camera connected, list and menu steps and the deletion step
// elsewhere, the direction's icon everywhere but the start screen.
#pragma once

void JoystickUP();
void JoystickDown();
void JoystickLeft();
void JoystickRight();
void JoystickLeftUp();
void JoystickLeftDown();
void JoystickRightUp();
void JoystickRightDown();
void JoystickStop();
