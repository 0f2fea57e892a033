// Crash-safe replacement of a whole file: the new contents go to a
// temporary file in the target's own directory, are flushed to the disk and
// renamed over the target, so a power cut leaves the old or the new file,
// never a part of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class ReplaceResult {
    ok,
    temp_failed,    // the temporary file could not be created or written
    commit_failed,  // the rename over the target failed
};

// `host_path` is a path on the host (already through nk_path). A secret
// file is created with mode 0600, any other with 0644.
ReplaceResult replace_file(const std::string& host_path, std::string_view contents, bool secret);

// Removes the temporary files that an interrupted replacement left in the
// directory `host_dir`. Only for the start, before any writer runs.
void remove_stale_temporaries(const std::string& host_dir);

// Number of files replaced since the start of the process.
uint64_t file_replacements();

// Observer called with the target path after the new contents are on the
// disk and before they replace the target. Null by default; tests and the
// benchmark watch the replacements through it.
using ReplaceObserver = void (*)(const char* host_path);
void set_replace_observer(ReplaceObserver observer);
