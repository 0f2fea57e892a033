// The saving flag and its guard.
#include "config/saving.h"

#include "config/kvfile.h"

#include <time.h>

std::atomic<int32_t> g_saving{0};

SavingGuard::SavingGuard()
{
    for (int sleeps = 0; sleeps < 1001; ++sleeps) {
        if (g_saving.exchange(1) == 0)
            return;
        struct timespec ten_ms {0, 10 * 1000 * 1000};
        nanosleep(&ten_ms, nullptr);
    }
    // The holder has not let go for about 10 s: go ahead all the same.
    g_saving.store(1);
}

SavingGuard::~SavingGuard() { g_saving.store(0); }

int setvar_to_file_guarded(const char* path, const char* key, const char* value)
{
    SavingGuard guard;
    return setvar_to_file(path, key, value);
}
