// The keyboard's control socket on the bench.
//
// When NK_STATE is set, the bench backend serves "$NK_STATE/control.sock", a
// Unix-domain stream socket. A client sends one request line (words separated
// by single spaces, '\n' terminated) and gets exactly one line of JSON back:
// {"ok":true,...} or {"ok":false,"error":"text"}. Several requests may follow
// one another on one connection. See docs/bench-control.md.
//
// Commands are registered by name; the simulated hardware adds its own
// (key, stick, state, ...). Built in: "ping" and "reboot-request".
#pragma once

#include <string>
#include <vector>

// Handles one request. `words` is the whole request split at spaces;
// words[0] is the command name. Returns the JSON reply without the newline.
// Handlers run one at a time on the control server's thread.
using ControlHandler = std::string (*)(const std::vector<std::string>& words);

// Registers (or replaces) the handler of `command`. Safe to call at static
// initialisation time and from any thread.
void control_register(const char* command, ControlHandler handler);

// Starts the server thread on the socket at `socket_path` (an existing file
// there is replaced). Returns false (errno set) if the socket cannot be made.
// Called by the start-up check; starting it twice is a no-op.
bool control_server_start(const std::string& socket_path);

// Runs one request line through the registry as the server does and returns
// the reply (without the newline). Used by the server and by tests.
std::string control_dispatch(const std::string& line);

// ---- Helpers for building replies ----------------------------------------
// The text as a JSON string literal, quotes included.
std::string control_json_string(const std::string& text);
// {"ok":false,"error":"<text>"}
std::string control_error(const std::string& text);
// {"ok":true} or {"ok":true,<fields>} where `fields` is e.g. "\"pid\":12".
std::string control_ok(const std::string& fields = std::string());
