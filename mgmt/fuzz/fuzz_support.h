// Shared set-up of the management fuzz targets: a scratch device root, a
// socket pair standing in for a client, and sleeps that cost nothing.
#pragma once

#include <cstddef>
#include <string>

// Creates the scratch root (on /dev/shm when there is one, so the settings
// writers' flushes stay cheap) with tmp/, etc/, mnt/mtd/ and the factory
// settings, and points the device paths at it. Returns its path.
const std::string& fuzz_root();

// Both ends of a client connection: the keyboard writes replies to
// `keyboard_end`; fuzz_drain() reads and drops them.
struct FuzzClient {
    int keyboard_end = -1;
    int client_end = -1;
};
FuzzClient& fuzz_client();
void fuzz_drain();

// Removes the update tree and the packages in /tmp between inputs.
void fuzz_clear_update_tree();
