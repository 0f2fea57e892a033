// Starting the bench's child processes: inside a given network namespace,
// with parent-death SIGKILL, by argument vector.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct SpawnSpec {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it has a '/'
    std::vector<std::string> env;   // the whole environment ("NAME=value")
    int netns_fd = -1;              // join this network namespace first; -1: stay
    std::string log_path;           // stdout+stderr appended here; empty: /dev/null
    std::string cwd;                // working directory; empty: unchanged
    bool new_netns = false;         // unshare a network namespace of its own
};

// Forks and execs `spec`. Returns the pid, or -1 with `error` set. The child
// is in a process group of its own (a Ctrl-C on the terminal reaches only the
// bench, which stops its children in order) and dies with the thread that
// forked it. Safe to call from any thread.
pid_t spawn_process(const SpawnSpec& spec, std::string* error);

// Runs `argv` in namespace `netns_fd` (-1: the bench's), waits up to
// `timeout_ms` (then SIGKILL). Returns the exit status (128+signal when
// killed), -1 when it could not be started. stdout+stderr go to `output`.
int run_command(int netns_fd, const std::vector<std::string>& argv, std::string* output,
                int timeout_ms);

// Exit status as the shell gives it: the code, or 128+signal.
int status_code(int wait_status);

// Full path of `program` found in PATH (or itself if it contains '/');
// empty if not found.
std::string find_program(const std::string& program);

// This process's environment without the variables named in `drop`, plus
// the entries of `add`.
std::vector<std::string> environment_with(const std::vector<std::string>& drop,
                                          const std::vector<std::string>& add);
