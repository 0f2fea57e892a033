// Files that keep passwords: the settings files with password keys, the web
// accounts and the camera registry. They are kept with mode 0600.
#pragma once

// True for the device path of a file that keeps passwords.
bool is_secret_file(const char* path);

// Sets mode 0600 on every such file that exists with a wider mode (a file
// made by an older firmware, or copied by hand), at start. Each change is
// printed; a file that is not a regular file is left alone.
void tighten_secret_files();
