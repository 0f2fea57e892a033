// The process-wide stop and reboot words and the mode character. They live
// in the firmware library, beside the code that sets them, so that every
// program linking that code has them.
#include "app/process.h"

std::atomic<int> poweroff{0};
std::atomic<int> restartflag{0};
char KeyboardMode = 0;
