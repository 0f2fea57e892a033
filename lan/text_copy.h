// Copies a text into a fixed-size field: truncated to the field, always
// NUL-terminated.
#pragma once

#include <cstddef>
#include <cstring>

template <size_t N>
void copy_text(char (&field)[N], const char* text)
{
    static_assert(N > 0);
    std::strncpy(field, text != nullptr ? text : "", N - 1);
    field[N - 1] = '\0';
}
