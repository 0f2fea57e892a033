// Stick operations: what a deflection means on the current screen (the
// sampler calls them through its call table). Their camera moves belong to
// the PTZ commands.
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
