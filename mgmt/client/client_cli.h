// corvix-client's sub-commands (corvix_client_main.cpp dispatches).
// Exit statuses: 0 done, 1 refused or failed, 2 usage or other errors.
#pragma once

#include <string>
#include <vector>

constexpr int CLI_DONE = 0;
constexpr int CLI_REFUSED = 1;
constexpr int CLI_ERROR = 2;
// A sub-command handler's answer for a name that is not its own.
constexpr int CLI_UNKNOWN = -1;

// args: the words after "local" / "remote".
int local_command(const std::vector<std::string>& args);
int remote_command_line(const std::vector<std::string>& args);

void cli_usage();
// Prints the usage and returns CLI_ERROR.
inline int cli_usage_error()
{
    cli_usage();
    return CLI_ERROR;
}

// Reads a whole file ("-": standard input). False when it cannot be read.
bool cli_read_file(const std::string& path, std::string* out);

// Package checks before a package is sent: false (the reason printed) when
// FILE cannot be read or is no installable package, unless `force`.
bool cli_load_package(const std::string& path, bool force, std::string* data);
