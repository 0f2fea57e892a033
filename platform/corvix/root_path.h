// Device paths under the root directory the library runs on.
#pragma once

#include <string>

// "/tmp/x" under $NK_ROOT (default "/"): "/tmp/x" on the device,
// "<NK_ROOT>/tmp/x" on the bench. NK_ROOT is read at every call.
std::string cx_root_path(const char* device_path);
