// How the side tools ("nk-bench cable", "nk-bench request") find the
// running bench when they are not told its state directory: $NK_BENCH,
// ./.bench, the checkout's .bench, and the benches this build's nk-bench has
// recorded as running. A bench runs while its bench.lock is held.
#pragma once

#include <string>
#include <vector>

// Is a bench running on `state_dir` (its bench.lock held by a process)?
bool bench_state_running(const std::string& state_dir);

// Records this process's bench (absolute `state_dir`) in `record_dir`, so
// that side tools of the same build find it wherever it keeps its state.
// The record is removed by bench_forget_running; a stale one (the bench
// was killed) is passed over, since its lock is free.
void bench_record_running(const std::string& record_dir, const std::string& state_dir);
void bench_forget_running();

struct BenchSearch {
    std::string found;                // the state directory to use; empty: none
    std::vector<std::string> looked;  // where it looked, in order
};
// `record_dir` as given to bench_record_running by this build's benches.
BenchSearch find_running_bench(const std::string& record_dir);

// The record folder of this build (beside its bin folder).
std::string bench_record_dir();
