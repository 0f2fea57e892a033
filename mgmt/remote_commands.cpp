// The remote-client channel's messages: the framework library calls
// parse_remote_msg for each message of a logged-in client, on its thread.
#include "mgmt/remote.h"

#include "app/process.h"
#include "mgmt/remote_records.h"

#include <cstdio>
#include <cstring>

// The client table the library fills in, and the pointer it looks up.
extern "C" {
cx_cli_ctl_ctx cli_ctl_ctx;
cx_cli_ctl_ctx* ctl_ctx = &cli_ctl_ctx;
}

int get_cliinfo_idx_from_fd(const cx_cli_ctl_ctx* table, int sock)
{
    if (table != nullptr && sock > 0)
        for (int i = 0; i < CX_REMOTE_MAX_CLIENTS; ++i)
            if (cx_cli_sock(table, i) == sock)
                return i;
    cx_log("%s:get_cliinfo_idx_from_fd error!fd=%d\n", "clientcontrol", sock);
    return -1;
}

int remote_restartdeal(cx_cli_ctl_ctx* table, int sock, char*, int)
{
    if (get_cliinfo_idx_from_fd(table, sock) < 0)
        return 0;
    std::printf(":====================\n");
    std::printf("deal restart\n");
    std::printf(":====================\n");
    const int sent = DVR_NET_send_common_msg(sock, REMOTE_MSG_CLASS, MSG_REMOTECLI_RESTART, REMOTE_STATUS_OK, 0,
                                             CX_REMOTE_HDR_LEN);
    if (sent < CX_REMOTE_HDR_LEN) {
        std::printf("::Send restart fail\n");
        return 0;
    }
    rsleep(100000);
    std::printf("[deal_restart]to reboot\n");
    deal_restart();
    return 0;
}

int remote_default_deal(cx_cli_ctl_ctx* table, int sock, char*, int)
{
    if (get_cliinfo_idx_from_fd(table, sock) < 0)
        return 0;
    std::printf(":====================\n");
    if (creat_defaultflag() == 1) {
        std::printf(":====================OK\n");
        DVR_NET_send_common_msg(sock, REMOTE_MSG_CLASS, MSG_REMOTECLI_DEFAULT, REMOTE_STATUS_OK, 0, CX_REMOTE_HDR_LEN);
        rsleep(100000);
    } else {
        std::printf(":====================FAIL\n");
        DVR_NET_send_common_msg(sock, REMOTE_MSG_CLASS, MSG_REMOTECLI_DEFAULT, REMOTE_STATUS_FAILED, 0,
                                CX_REMOTE_HDR_LEN);
    }
    return 0;
}

extern "C" int parse_remote_msg(cx_cli_ctl_ctx* table, int sock, char* msg, int len)
{
    RemoteMsgHeader h{};
    if (msg == nullptr || len < CX_REMOTE_HDR_LEN) {
        if (msg != nullptr && len >= 12)
            std::memcpy(&h.total_len, msg + 8, sizeof h.total_len);
        std::printf(":B  datalen=%d len=%d\n", h.total_len, len);
        return -1;
    }
    std::memcpy(&h, msg, sizeof h);
    if (h.total_len != len) {
        std::printf(":B  datalen=%d len=%d\n", h.total_len, len);
        return -1;
    }
    if (h.msg_class != REMOTE_MSG_CLASS)
        return 0;
    switch (h.msg_type) {
    case MSG_REMOTECLI_DEFAULT:
        std::printf(" :Get require of MSG_REMOTECLI_DEFAULT\n");
        remote_default_deal(table, sock, msg, len);
        break;
    case MSG_REMOTECLI_RESTART:
        std::printf(" :Get require of MSG_REMOTECLI_RESTART\n");
        remote_restartdeal(table, sock, msg, len);
        break;
    case MSG_REMOTECLI_UPDATE:
        remote_ctrl_update(table, sock, msg, len);
        break;
    default:
        break;
    }
    return 0;
}
