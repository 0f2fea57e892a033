// A private network for tests: the test process moves into a network
// namespace of its own holding "eth0", whose veth peer "lan0" sits on the
// bridge "br0" (192.168.1.1/24) of a second namespace, the LAN. Programs
// (tcpdump, dnsmasq, a scripted DHCP responder) run in the LAN namespace.
// Nothing is attached to the host's interfaces; everything goes when the
// test process ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TestLan {
public:
    // Enters the private namespace and builds the LAN. False (with a reason)
    // when namespaces are not available (not root).
    bool start(std::string* why);
    ~TestLan();

    // Runs argv in the LAN namespace; returns its exit status.
    int exec(const std::vector<std::string>& argv, std::string* output = nullptr);
    // Starts argv in the LAN namespace, output to `log_path`; returns its pid.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log_path);
    // Stops a spawned program (SIGTERM, then SIGKILL) and reaps it.
    void stop(pid_t pid, int sig = 15);
    // The cable: the LAN end of the veth up or down.
    void cable(bool plugged);

    // A scratch directory for this test (device root, captures, logs).
    const std::string& dir() const { return dir_; }

private:
    pid_t holder_ = -1;
    std::vector<pid_t> spawned_;
    std::string dir_;
};

// Runs argv in the calling thread's namespace; returns its exit status.
int run_here(const std::vector<std::string>& argv, std::string* output = nullptr);
// Waits until the file contains `needle` (true) or `timeout_ms` passed.
bool wait_for_text(const std::string& path, const std::string& needle, int timeout_ms);
std::string read_text(const std::string& path);

// Frames of a pcap file (link type Ethernet).
std::vector<std::vector<unsigned char>> read_pcap(const std::string& path);

// The IPv4 address and the default gateway of eth0 in this namespace.
std::string eth0_address();
