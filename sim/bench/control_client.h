// Client side of a keyboard's control socket ("<state dir>/control.sock").
#pragma once

#include <string>

// Sends one request line (without the newline) to the keyboard whose state
// directory is `state_dir` and returns its one-line JSON reply (without the
// newline). Never throws: on a connection failure, a timeout or a closed
// socket it returns {"ok":false,"error":"..."} saying what went wrong.
std::string control_request(const std::string& state_dir, const std::string& line,
                            int timeout_ms = 2000);

// The socket path of the keyboard whose state directory is `state_dir`.
std::string control_socket_path(const std::string& state_dir);
