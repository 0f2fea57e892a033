// Scenario files: steps run against a fresh bench with one keyboard.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One word of a step: a bare word or a double-quoted text (escapes \n, \"
// and \\ resolved).
struct Token {
    std::string text;
    bool quoted = false;
};

struct Step {
    std::string file;
    int line = 0;
    std::vector<Token> words;
    std::string source;  // the line as written, for messages
};

// Splits one line into tokens; '#' outside a text starts a comment.
// Returns false with `error` set for an unterminated text or a bad escape.
bool scenario_tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error);

// Reads a scenario file (following `include "FILE"` steps, relative to the
// including file). Returns false with `error` ("file:line: ...") on failure.
bool scenario_load(const std::string& path, std::vector<Step>& steps, std::string& error);

// What a running scenario knows about its keyboard.
struct Run {
    int keyboard = 1;
    bool started = false;
    long log_offset = 0;  // start of the current run's output in the log
    std::string failure;  // set by a failing step: expected and seen
    // Row reads of the key scanner counted when the last press let go; the
    // next press waits until the scanner has read again (seen the release).
    bool release_pending = false;
    uint64_t release_reads = 0;
};

// A step kind: returns false with run.failure set when it fails.
using StepFunction = bool (*)(Run& run, const Step& step);

// Registers a step kind by its first word ("press", "camera", ...), or by
// "expect WORD" for an expectation. `before_start`: the step may run before
// the keyboard is started (otherwise the keyboard is started first).
void scenario_register_step(const std::string& name, StepFunction function, bool before_start);

// Runs the steps of one file on a fresh bench whose state lives under
// `state_dir`. Prints nothing; returns true when every step passed, else
// false with `report` holding the failure report.
bool scenario_run(const std::vector<Step>& steps, const std::string& state_dir,
                  std::string& report);

// The first sanitizer report in a program's log (AddressSanitizer,
// LeakSanitizer, ThreadSanitizer, UndefinedBehaviorSanitizer): its first
// `max_lines` lines, or "" when there is none.
std::string sanitizer_report(const std::string& log, size_t max_lines = 12);

// ---- For step functions -----------------------------------------------------
// Default time an expectation waits.
constexpr int EXPECT_TIMEOUT_MS = 2000;
// Splits a trailing "within MS" off the step's words; returns the words
// before it and sets `timeout_ms` (default when absent). False on a bad MS.
bool split_within(const Step& step, std::vector<Token>& words, int& timeout_ms, int default_ms);
// A file named in a step: `path` relative to the scenario file (an
// absolute path as it is).
std::string scenario_file_path(const Step& step, const std::string& path);
// Polls `check` (which fills `seen`) every 20 ms until it returns true or
// `timeout_ms` has passed. Returns the last result.
bool wait_until(int timeout_ms, const std::function<bool(std::string& seen)>& check,
                std::string& seen);
// Starts the keyboard (remembering where its output begins) and waits for
// its control socket. False with run.failure set on failure.
bool scenario_start_keyboard(Run& run);
// Sends one control request to the keyboard; returns the reply line.
std::string keyboard_request(const Run& run, const std::string& line, int timeout_ms = 2000);
// The keyboard's output since the current start.
std::string keyboard_log_since_start(const Run& run);
// The IPv4 address of eth0 in keyboard `keyboard`'s namespace, "" if none.
std::string keyboard_eth0_address(int keyboard);
