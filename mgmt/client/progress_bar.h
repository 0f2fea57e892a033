// Progress of a long transfer on a terminal: one bar redrawn in place on a
// terminal, one line per tenth otherwise (a log keeps a few lines, not a
// thousand carriage returns).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct ProgressBar {
    std::FILE* out = stderr;
    std::string label;
    bool in_place = false; // set from isatty by progress_begin
    int shown_tenths = -1;
};

void progress_begin(ProgressBar* bar, std::FILE* out, const std::string& label);
void progress_show(ProgressBar* bar, size_t done, size_t total);
// Ends the bar's line.
void progress_end(ProgressBar* bar);

// The bar's text: "[#####-----]  50%  524288/1048576 bytes".
std::string progress_text(size_t done, size_t total, int width = 30);
