// The configuration saving flag: one writer of settings files at a time.
#pragma once

#include <atomic>
#include <cstdint>

// 1 while a save runs, 0 otherwise.
extern std::atomic<int32_t> g_saving;

// Takes the saving flag for its lifetime. Waits while another writer holds
// it, testing every 10 ms; after 1001 waits (about 10 s) it goes ahead
// anyway. The flag is released when the guard leaves scope.
class SavingGuard {
public:
    SavingGuard();
    ~SavingGuard();
    SavingGuard(const SavingGuard&) = delete;
    SavingGuard& operator=(const SavingGuard&) = delete;
};

// setvar_to_file under the saving flag: the single writes of the network
// and local control code use it so that they never overlap a bulk save.
int setvar_to_file_guarded(const char* path, const char* key, const char* value);
