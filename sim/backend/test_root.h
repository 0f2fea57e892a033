// Tests on the bench backend point the device root at a directory of their
// own. Not thread-safe: call it before the code under test runs.
#pragma once

void nk_set_root(const char* dir);
