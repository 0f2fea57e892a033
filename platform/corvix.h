// The framework library's C interface (libcorvix.so) and the callbacks and
// records the program exports to it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*cx_thread_fn)(void*);

// Runs `routine(arg)` on a new detached thread. `attr` is unused (null).
// Returns 0 on success, -1 on failure.
int cx_thread_create(void* attr, cx_thread_fn routine, void* arg);

// Writes one diagnostic line (printf-style; a newline is added if missing).
void cx_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
