// Per-connection data of the camera's HTTP server, reached through
// soap->user: the raw bytes of the request being served and the port it
// came to; answers the camera writes by hand.
#pragma once

#include <string>

struct CameraConnection {
    std::string raw;
    int port = 0;  // the listening port the request arrived on
};

struct soap;

// Sends the rest of the connection's answer one byte a second.
void camera_trickle(struct soap* soap);
// The local address of a connection (the address a fleet camera was asked
// at), or `otherwise`.
std::string camera_local_address(int fd, const std::string& otherwise);
// Sends all of `bytes` on the connection's socket (answers written by hand).
bool camera_send_all(int fd, const std::string& bytes);
// Answers the request by hand if it is one the shared binding does not
// declare but general ONVIF clients send (GetSystemDateAndTime). Called with
// the Body's first element peeked; returns false to leave it to gSOAP.
bool camera_answer_by_hand(struct soap* soap);
// The GetSystemDateAndTime answer (a SOAP 1.2 envelope) for UTC time `now`.
std::string camera_clock_answer(long now);
