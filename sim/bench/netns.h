// Network namespaces of the bench, each held by a process of its own.
#pragma once

#include <sys/types.h>

#include <string>

struct NetnsHolder {
    pid_t pid = 0;      // the holding process ("sleep infinity" in its namespace)
    int fd = -1;        // the namespace, opened through /proc/PID/ns/net
};

// As a normal user: moves this process into a user namespace of its own,
// with its user and group mapped to root there, so that it may make network
// namespaces, bridges and veth pairs. A no-op for root or when done before.
// The process must be single-threaded the first time.
bool enter_user_namespace(std::string* error);

// Starts a process in a new network namespace. `marker` ("NAME=value") goes
// into its environment so that leftovers of a crashed bench can be found.
bool make_netns(const std::string& marker, NetnsHolder* holder, std::string* error);
// Kills the holder and closes the handle; the namespace ends with them.
void release_netns(NetnsHolder* holder);

// "dev:inode" of a network namespace link such as "/proc/self/ns/net".
std::string netns_identity(const char* link);
