// Following a growing file (a diagnostic log, a JSON-lines request log).
#pragma once

#include <sys/types.h>

#include <string>

struct FileTail {
    std::string path;
    off_t offset = -1;  // -1: not opened yet
    ino_t inode = 0;
    std::string partial;  // an unfinished last line (tail_lines only)
};

// Appends what was added to the file since the last call to `out`. The
// first call starts `initial_max` bytes before the end (at a line start).
// A file that was replaced or shortened is read again from its start.
// Returns false while the file does not exist.
bool tail_read(FileTail& tail, std::string& out, size_t initial_max = 64 * 1024);

// As tail_read from the file's start, but hands back only complete lines
// (without their newline); an unfinished last line waits for the next call.
bool tail_lines(FileTail& tail, std::string& lines_out);
