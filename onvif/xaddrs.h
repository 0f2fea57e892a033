// Taking the camera's host and port out of a WS-Discovery XAddrs text.
#pragma once

constexpr int ONVIF_HOST_SIZE = 16;

// Only the first URL of `xaddrs` (a white-space separated list) is looked
// at. The scheme ("http://", the first seven characters) is skipped, the
// rest is cut at the first "/onvif"; what comes before is HOST[:PORT]. The
// port is the decimal number after the first colon (digits up to the first
// non-digit, 0 when there are none or no colon). Returns 0 with `host` and
// `port` filled, or -1 (with a printed reason) for a text that has no
// "/onvif", an empty host or a host longer than 15 characters.
int onvif_parse_xaddrs(const char* xaddrs, char host[ONVIF_HOST_SIZE], int* port);
