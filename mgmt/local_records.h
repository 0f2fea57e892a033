// Records of the local control channel (the web pages' messages).
//
// Every request and every reply starts with the 140-byte local header
// (cx_local_hdr of the framework library); a payload, if any, follows at
// byte 140. The payload records below are read from requests whole, so they
// are byte-exact: packed, little-endian, text fields NUL-terminated within
// their width when the keyboard writes them (and terminated by the reader
// when they come from a client).
#pragma once

#include "platform/corvix.h"

#include <cstddef>
#include <cstdint>

using LocalMsgHeader = cx_local_hdr;

// The message class of local control requests; others are ignored.
constexpr int32_t LOCAL_MSG_CLASS = 1;

// Message types (header byte 12).
enum LocalMsgType : int32_t {
    LOCAL_SET_STATIC_IP = 8,      // payload LocalStaticAddr
    LOCAL_SET_DHCP = 9,           // payload LocalDhcpRecord
    LOCAL_SET_USERS = 19,         // payload: ten UserEntry records (680 bytes)
    LOCAL_REBOOT = 20,
    LOCAL_DEFAULT = 21,
    LOCAL_UPGRADE_SYSTEM = 26,    // package name: text at header byte 28
    LOCAL_UPGRADE_WEBUI = 27,     // package name: text at header byte 28
    LOCAL_SET_MAC = 44,           // payload: MAC text, 20 bytes
    LOCAL_GET_NETCFG = 47,        // reply payload: the 396-byte NetConfig
    LOCAL_GET_FOUND_CAMERAS = 77, // reply payload: a 9684-byte CameraList
    LOCAL_GET_SAVED_CAMERAS = 78, // reply payload: a 9684-byte CameraList
    LOCAL_SET_SAVED_CAMERAS = 79, // payload: a 9684-byte CameraList
    LOCAL_SEARCH_CAMERAS = 80,
    LOCAL_CLIENT_INFO = 100,      // LocalClientInfo, no payload, no reply
};

// Reply results (header byte 20).
constexpr int32_t LOCAL_RESULT_OK = 1;
constexpr int32_t LOCAL_RESULT_FAILED = 0;

// Byte offset of the camera-list count in a reply of type 77 or 78.
constexpr size_t LOCAL_REPLY_LIST_COUNT_AT = CX_LOCAL_HDR_LEN + 9680;

#pragma pack(push, 1)

// Type 8: a static network configuration.
struct LocalStaticAddr {
    char ip[16];
    char mask[16];
    char gateway[16];
    char dns0[16];
    char dns1[16]; // printed, not used
    char mac[20];
    int32_t web_port;
    int32_t video_port;
    int32_t onvif_port; // stored as mobi_port
    int32_t rtsp_port;
};

// Type 9: DHCP, with the ports, MAC and DNS to keep.
struct LocalDhcpRecord {
    int32_t web_port;
    int32_t video_port;
    int32_t onvif_port; // stored as mobi_port
    int32_t rtsp_port;
    char dns[32];       // the first 16 bytes are the first DNS
    char mac[20];
};

// Type 100: the header itself carries the client's name and two values.
struct LocalClientInfo {
    int32_t head;
    int32_t msg_class;
    int32_t total_len;
    int32_t msg_type;
    int32_t want_reply;
    char name[32];      // at most 31 characters
    int32_t value1;
    int32_t value2;
    char reserved[80];
};

#pragma pack(pop)

static_assert(sizeof(LocalStaticAddr) == 116, "static address record is 116 bytes");
static_assert(offsetof(LocalStaticAddr, mask) == 16 && offsetof(LocalStaticAddr, gateway) == 32 &&
              offsetof(LocalStaticAddr, dns0) == 48 && offsetof(LocalStaticAddr, dns1) == 64 &&
              offsetof(LocalStaticAddr, mac) == 80 && offsetof(LocalStaticAddr, web_port) == 100 &&
              offsetof(LocalStaticAddr, video_port) == 104 && offsetof(LocalStaticAddr, onvif_port) == 108 &&
              offsetof(LocalStaticAddr, rtsp_port) == 112);
static_assert(sizeof(LocalDhcpRecord) == 68, "DHCP record is 68 bytes");
static_assert(offsetof(LocalDhcpRecord, video_port) == 4 && offsetof(LocalDhcpRecord, onvif_port) == 8 &&
              offsetof(LocalDhcpRecord, rtsp_port) == 12 && offsetof(LocalDhcpRecord, dns) == 16 &&
              offsetof(LocalDhcpRecord, mac) == 48);
static_assert(sizeof(LocalClientInfo) == sizeof(LocalMsgHeader), "type 100 is a bare header");
static_assert(offsetof(LocalClientInfo, name) == 20 && offsetof(LocalClientInfo, value1) == 52 &&
              offsetof(LocalClientInfo, value2) == 56);
// The package name of types 26 and 27 is the text at header byte 28.
static_assert(offsetof(LocalMsgHeader, data) == 28 && sizeof(LocalMsgHeader::data) == 112);

// Length of a local MAC text field (type 44 payload).
constexpr size_t LOCAL_MAC_TEXT_LEN = 20;
