#include "onvif/onvif_addresses.h"

char XaddrDevice[ONVIF_XADDR_SIZE];
char XaddrMedia[ONVIF_XADDR_SIZE];
char XaddrPTZ[ONVIF_XADDR_SIZE];
char XaddrImaging[ONVIF_XADDR_SIZE];
char XaddrDeviceIO[ONVIF_XADDR_SIZE];

char ProfileBuffer[ONVIF_TOKEN_SIZE];
char ProfileVideo[ONVIF_TOKEN_SIZE];
char TokenPattern[ONVIF_TOKEN_SIZE];

void onvif_forget_service_addresses()
{
    for (char* address : {XaddrDevice, XaddrMedia, XaddrPTZ, XaddrImaging, XaddrDeviceIO})
        address[0] = '\0';
}

std::string onvif_extension_action(const char* operation)
{
    return std::string(NK_ONVIF_EXT_WSDL_NS) + "/" + (operation ? operation : "");
}
