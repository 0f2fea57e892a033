// The service addresses and tokens of the camera connected last. Written
// by the connection sequence (capabilities, profiles, video sources and the
// pattern list), read by every later request. Within one connection a value
// the camera's answer lacks stays as it was; the connection step forgets the
// service addresses before it asks a new camera, so a camera that reports
// no PTZ or imaging service is never sent another camera's address.
#pragma once

#include <string>

constexpr int ONVIF_XADDR_SIZE = 100;
constexpr int ONVIF_TOKEN_SIZE = 50;

extern char XaddrDevice[ONVIF_XADDR_SIZE];
extern char XaddrMedia[ONVIF_XADDR_SIZE];
extern char XaddrPTZ[ONVIF_XADDR_SIZE];
extern char XaddrImaging[ONVIF_XADDR_SIZE];
extern char XaddrDeviceIO[ONVIF_XADDR_SIZE];  // recorded only

extern char ProfileBuffer[ONVIF_TOKEN_SIZE];  // first media profile
extern char ProfileVideo[ONVIF_TOKEN_SIZE];   // first video source
extern char TokenPattern[ONVIF_TOKEN_SIZE];   // first pattern

// Empties the five service addresses (the tokens stay).
void onvif_forget_service_addresses();

// SOAP action of a vendor extension operation: the extension's WSDL
// namespace, "/" and the operation name (e.g. ".../GetPatterns").
std::string onvif_extension_action(const char* operation);
