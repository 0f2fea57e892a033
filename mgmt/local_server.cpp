// The local control server thread, the library's callback, the dispatcher
// table and the reply senders.
#include "mgmt/local_control.h"

#include "mgmt/local_records.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

cx_ds_server g_local_server;

struct Route {
    int32_t type;
    size_t payload; // bytes the request must carry after the header
    void (*handler)(const LocalRequest&);
};

constexpr Route kRoutes[] = {
    {LOCAL_SET_STATIC_IP, sizeof(LocalStaticAddr), local_ctrl_set_staticip},
    {LOCAL_SET_DHCP, sizeof(LocalDhcpRecord), local_ctrl_set_dhcp},
    {LOCAL_SET_USERS, 680, local_ctrl_set_users},
    {LOCAL_REBOOT, 0, local_ctrl_set_reboot},
    {LOCAL_DEFAULT, 0, local_ctrl_set_default},
    {LOCAL_UPGRADE_SYSTEM, 0, local_ctrl_upgrade_system},
    {LOCAL_UPGRADE_WEBUI, 0, local_ctrl_upgrade_webui},
    {LOCAL_SET_MAC, LOCAL_MAC_TEXT_LEN, local_ctrl_set_mac},
    {LOCAL_GET_NETCFG, 0, local_ctrl_get_netcfg},
    {LOCAL_GET_FOUND_CAMERAS, 0, local_ctrl_get_found},
    {LOCAL_GET_SAVED_CAMERAS, 0, local_ctrl_get_saved},
    {LOCAL_SET_SAVED_CAMERAS, 9684, local_ctrl_set_saved},
    {LOCAL_SEARCH_CAMERAS, 0, local_ctrl_search},
    {LOCAL_CLIENT_INFO, 0, local_ctrl_client_info},
};

} // namespace

void* thread_wait_local_client(void*)
{
    std::printf("%s...\n", "thread_wait_local_client");
    for (;;) {
        std::memset(&g_local_server, 0, sizeof g_local_server);
        if (cx_ds_server_init(&g_local_server) < 0) {
            cx_log("%s:cx_ds_server_init fail!\n", "local_control.c");
            return nullptr;
        }
        if (cx_ds_server_wait_msg(&g_local_server, parse_recvdata) < 0) {
            cx_log("%s:cx_ds_server_wait_msg fail!\n", "local_control.c");
            cx_ds_server_shutdown(&g_local_server);
            return nullptr;
        }
        cx_ds_server_shutdown(&g_local_server);
        if (__atomic_load_n(&g_local_server.state, __ATOMIC_ACQUIRE) != CX_DS_STATE_RESTART)
            return nullptr;
    }
}

int parse_recvdata(cx_ds_server* server, int sock, char* msg, int len)
{
    if (msg == nullptr || len < CX_LOCAL_HDR_LEN)
        return 0;
    LocalMsgHeader h;
    std::memcpy(&h, msg, sizeof h);
    if (h.msg_class == LOCAL_MSG_CLASS)
        local_message(server, sock, msg, len);
    return 0;
}

void local_message(cx_ds_server* server, int sock, const char* msg, int len)
{
    if (msg == nullptr || len < CX_LOCAL_HDR_LEN)
        return;
    LocalMsgHeader h;
    std::memcpy(&h, msg, sizeof h);
    for (const Route& r : kRoutes) {
        if (r.type != h.msg_type)
            continue;
        const LocalRequest rq{server, sock, msg, len, h.want_reply == 1};
        if (static_cast<size_t>(len) < CX_LOCAL_HDR_LEN + r.payload) {
            std::printf("::local message type %d: %d bytes, %zu needed, not acted on\n", h.msg_type, len,
                        CX_LOCAL_HDR_LEN + r.payload);
            if (rq.want_reply && r.type != LOCAL_CLIENT_INFO)
                cx_send_local_msg(sock, LOCAL_MSG_CLASS, h.msg_type, 0, LOCAL_RESULT_FAILED, 0);
            return;
        }
        r.handler(rq);
        return;
    }
}

int cx_send_local_msg(int sock, int msg_class, int msg_type, int reply_flag, int result, int extra)
{
    if (sock <= 0) {
        std::printf(":local cli_sockfd  <0\n");
        return -1;
    }
    LocalMsgHeader h{};
    h.msg_class = msg_class;
    h.total_len = CX_LOCAL_HDR_LEN;
    h.msg_type = msg_type;
    h.want_reply = reply_flag;
    h.param1 = result;
    h.param2 = extra;
    return static_cast<int>(::send(sock, &h, sizeof h, MSG_NOSIGNAL));
}

int local_send_payload(int sock, int msg_type, const void* payload, size_t len)
{
    if (sock <= 0) {
        std::printf(":local cli_sockfd  <0\n");
        return -1;
    }
    std::vector<char> buf(CX_LOCAL_HDR_LEN + len);
    LocalMsgHeader h{};
    h.msg_class = LOCAL_MSG_CLASS;
    h.total_len = static_cast<int32_t>(buf.size());
    h.msg_type = msg_type;
    h.param1 = LOCAL_RESULT_OK;
    std::memcpy(buf.data(), &h, sizeof h);
    std::memcpy(buf.data() + CX_LOCAL_HDR_LEN, payload, len);
    return static_cast<int>(::send(sock, buf.data(), buf.size(), MSG_NOSIGNAL));
}
