// The network configuration record. The local control service sends it
// unchanged as a reply payload, so its layout is a wire format: byte-packed,
// little-endian, 396 bytes. Text fields are NUL-terminated within their size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct NetConfig {
    uint32_t web_port;
    uint32_t video_port;
    uint32_t mobi_port;
    uint32_t rtsp_port;
    uint8_t conn_mod;           // 0 static, 1 DHCP
    char ipcamIP[16];
    char ipcamIPMask[16];
    char ipcamGatewayIP[16];
    char byMACAddr[20];         // "xx:xx:xx:xx:xx:xx"
    char dns0[16];
    char dns1[16];
    uint8_t dwPPPOE;
    char sPPPoEUser[32];
    char sPPPoEPassword[16];
    char sPPPoEIP[16];
    uint8_t ddns_enable;
    char ddnsaddress[58];
    char ddnsUser[32];
    char ddnsPassword[16];
    uint8_t ddns_service;
    char mddnsaddress[58];
    char mddnsUser[32];
    char mddnsPassword[16];
};
#pragma pack(pop)

static_assert(sizeof(NetConfig) == 396, "NetConfig is a 396-byte wire record");
static_assert(offsetof(NetConfig, conn_mod) == 16);
static_assert(offsetof(NetConfig, ipcamIP) == 17);
static_assert(offsetof(NetConfig, ipcamIPMask) == 33);
static_assert(offsetof(NetConfig, ipcamGatewayIP) == 49);
static_assert(offsetof(NetConfig, byMACAddr) == 65);
static_assert(offsetof(NetConfig, dns0) == 85);
static_assert(offsetof(NetConfig, dns1) == 101);
static_assert(offsetof(NetConfig, dwPPPOE) == 117);
static_assert(offsetof(NetConfig, sPPPoEUser) == 118);
static_assert(offsetof(NetConfig, sPPPoEPassword) == 150);
static_assert(offsetof(NetConfig, sPPPoEIP) == 166);
static_assert(offsetof(NetConfig, ddns_enable) == 182);
static_assert(offsetof(NetConfig, ddnsaddress) == 183);
static_assert(offsetof(NetConfig, ddnsUser) == 241);
static_assert(offsetof(NetConfig, ddnsPassword) == 273);
static_assert(offsetof(NetConfig, ddns_service) == 289);
static_assert(offsetof(NetConfig, mddnsaddress) == 290);
static_assert(offsetof(NetConfig, mddnsUser) == 348);
static_assert(offsetof(NetConfig, mddnsPassword) == 380);

// The network configuration in use, and the last one known to be good.
extern NetConfig g_netcfg;
extern NetConfig g_netcfg_bak;

// The network threads rewrite g_netcfg while the panel threads read the own
// address from it. Those copies are serialised by one test-and-set flag,
// taken by a scope guard for the length of the copy only (never nested).
extern std::atomic_flag g_netcfg_busy;

class NetcfgGuard {
public:
    NetcfgGuard();
    ~NetcfgGuard();
    NetcfgGuard(const NetcfgGuard&) = delete;
    NetcfgGuard& operator=(const NetcfgGuard&) = delete;
};

// Copies the own address (ipcamIP) out of g_netcfg under the guard.
void netcfg_own_address(char (&out)[sizeof(NetConfig::ipcamIP) + 1]);
// The connection mode (0 static, 1 DHCP) of g_netcfg, read under the guard:
// the local control service may be storing new settings meanwhile.
uint8_t netcfg_conn_mod();
