// Runs a tool by argument vector and captures what it prints.
#pragma once

#include <string>

// Runs argv (argv[0] searched in PATH; the list ends with nullptr), waits
// for it and stores at most `max_bytes` of its standard output in `out`.
// Returns false if it could not be started or its output not read.
bool run_capture(const char* const argv[], size_t max_bytes, std::string* out);

// The interface listing of eth0 in the classic ifconfig format
// ("busybox ifconfig eth0"), at most `max_bytes` of it.
bool read_eth0_listing(size_t max_bytes, std::string* out);
