// A text as a JSON string literal that is plain ASCII whatever bytes the
// text holds: quotes, backslashes and control characters are escaped, and
// every byte outside printable ASCII (an LCD code page, a binary file)
// becomes \u00XX, one code point per byte.
#pragma once

#include <cstdio>
#include <string>

inline std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char u = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u >= 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof(esc), "\\u%04x", u);
                out += esc;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}
