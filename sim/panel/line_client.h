// A persistent client of a keyboard's control socket: one request line out,
// one reply line back, on a connection kept open between requests.
#pragma once

#include <string>

struct LineClient {
    std::string socket_path;
    int fd = -1;

    LineClient() = default;
    explicit LineClient(std::string path) : socket_path(std::move(path)) {}
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;
    ~LineClient();
};

// Sends `line` (no newline) and stores the reply line (no newline) in
// `reply`. Connects first when needed. On any failure (no socket, timeout,
// closed connection) the connection is dropped, `reply` holds a JSON error
// and false is returned; the next call connects again.
bool line_request(LineClient& client, const std::string& line, std::string& reply,
                  int timeout_ms = 1000);

// Drops the connection (the next request reconnects).
void line_close(LineClient& client);
