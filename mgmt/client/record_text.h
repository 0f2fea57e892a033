// Text fields of the byte-exact records, read and written by the clients.
// A field read from the keyboard may fill its whole width without a NUL, so
// it is read up to its first NUL or its end; a field written is checked to
// fit (with its NUL) rather than silently cut.
#pragma once

#include "lan/text_copy.h"

#include <cstring>
#include <string>
#include <string_view>

template <size_t N>
std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// True when `text` fits a field of N bytes with its NUL and holds no NUL.
template <size_t N>
bool fits_field(const char (&)[N], std::string_view text)
{
    return text.size() < N && text.find('\0') == std::string_view::npos;
}

template <size_t N>
void set_field(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    copy_text(field, text.c_str());
}

// Takes the next line that holds something from `*text`: blanks at both
// ends and a CR are dropped, empty lines and lines starting with '#' are
// skipped. `*line_no` counts every line taken. False at the end.
inline bool next_content_line(std::string_view* text, std::string_view* line, int* line_no)
{
    while (!text->empty()) {
        const size_t nl = text->find('\n');
        std::string_view l = text->substr(0, nl);
        text->remove_prefix(nl == std::string_view::npos ? text->size() : nl + 1);
        ++*line_no;
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
            l.remove_suffix(1);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        if (!l.empty() && l[0] != '#') {
            *line = l;
            return true;
        }
    }
    return false;
}
