// Key/value settings files: one "key value" line per setting, read by a
// substring search for the key and replaced line by line.
//
// Paths are device paths ("/mnt/mtd/net_conf"); they are resolved through
// nk_path(). A missing file, or a file without the wanted key, is rewritten
// from its defaults (defaults_setting) and the operation carries on.
#pragma once

#include <string_view>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Searches `text` in an open file from its current position, byte by byte.
// Returns the offset of the first occurrence counted from where the search
// started and leaves the file just after it; -1 at end of file.
long f_search_str(FILE* file, const char* text);

// Reads the value of `key` into `destination` (capacity `size`, always
// NUL-terminated). The destination is written only when the key is found
// with a value. Returns 0 in every case.
int getvar_from_file(const char* path, const char* key, char* destination, size_t size);

template <size_t N>
inline int getvar_from_file(const char* path, const char* key, char (&destination)[N])
{
    return getvar_from_file(path, key, destination, N);
}

// Replaces the value of every line whose key is `key`. A key the file lacks
// is not added. Returns 1 when the file was rewritten (also when the key was
// absent), 0 when it could not be read or replaced.
int setvar_to_file(const char* path, const char* key, const char* value);

struct KeyValue {
    std::string key;
    std::string value;
};

// Applies several replacements to one file in one rewrite, with the result
// of the same setvar_to_file calls made one after the other (a later pair
// for the same key wins). Returns as setvar_to_file.
int setvars_to_file(const char* path, const std::vector<KeyValue>& pairs);

// Keys whose values are passwords: never printed.
bool is_secret_key(const char* key);

// Replaces a settings file (device path) with `contents` in one crash-safe
// step, with the secret files' mode. Returns 1, or 0 with the failure printed.
int replace_settings_file(const char* path, std::string_view contents);

// Where the critical entries of the reader go: the system log by default.
using CriticalLogSink = void (*)(const char* line);
void set_critical_log_sink(CriticalLogSink sink);
