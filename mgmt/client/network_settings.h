// The keyboard's network settings as a person reads and changes them: the
// fields of the network record (the type 47 reply) that a static (type 8)
// or DHCP (type 9) request sets, and the checks a value must pass before it
// is sent. The keyboard takes these texts into its settings files, so a
// client sends only what reads as an address, a mask, a MAC or a port.
#pragma once

#include "config/netcfg.h"
#include "mgmt/local_records.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct NetworkSettings {
    bool dhcp = false;
    std::string ip;
    std::string mask;
    std::string gateway;
    std::string dns0;
    std::string dns1;
    std::string mac;
    int web_port = 0;
    int video_port = 0;
    int onvif_port = 0; // mobi_port of the record
    int rtsp_port = 0;
};

// The settings a network record holds (texts cut at their field's end).
NetworkSettings network_settings_of(const NetConfig& record);

// True for dotted-quad IPv4 text ("192.168.1.5"), nothing else.
bool ipv4_text_ok(std::string_view text);
// True for "xx:xx:xx:xx:xx:xx" (hex digits) naming one interface: not all
// zero, not a group address.
bool mac_text_ok(std::string_view text);

// Checks what a request of that mode sends: for a static address the
// address, a contiguous mask, the optional gateway and DNS servers; for
// both modes the MAC and the four ports (1 to 65535). False with the
// reason, naming the field, in `*error`.
bool network_settings_check(const NetworkSettings& settings, std::string* error);

// The request records (call network_settings_check first).
LocalStaticAddr static_address_record(const NetworkSettings& settings);
LocalDhcpRecord dhcp_record(const NetworkSettings& settings);

// Label and value of each field, in the record's order, for a listing.
std::vector<std::pair<std::string, std::string>> network_settings_rows(const NetworkSettings& settings);
