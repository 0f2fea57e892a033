// Local control of the keyboard itself: web users (19), reboot (20),
// factory reset (21), update packages (26, 27) and the client's name (100).
#include "mgmt/local_control.h"

#include "app/process.h"
#include "config/accounts.h"
#include "mgmt/local_records.h"
#include "mgmt/remote.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kBanner = "/********************************/";

bool send_result(const LocalRequest& rq, int type, int result)
{
    return cx_send_local_msg(rq.sock, LOCAL_MSG_CLASS, type, 0, result, 0) == CX_LOCAL_HDR_LEN;
}

// Types 26 and 27: the package named at header byte 28, in /tmp.
void upgrade(const LocalRequest& rq, int type, const char* what, int kind)
{
    LocalMsgHeader h;
    std::memcpy(&h, rq.msg, sizeof h);
    const std::string name(h.data, strnlen(h.data, sizeof h.data));
    std::printf("%s\n", kBanner);
    std::printf("test smtp :update %s[%s]\n", what, name.c_str());
    // deal_update refuses any name that is not a plain file name.
    const bool ok = deal_update(name.c_str(), kind) == 0;
    if (ok) {
        std::printf(type == LOCAL_UPGRADE_SYSTEM ? "::update system ucceed\n" : "::update webui succeed\n");
        creat_updateflag();
    } else {
        std::printf("::update %s failed\n", what);
    }
    std::printf("%s\n", kBanner);
    if (rq.want_reply)
        std::printf("::Send local_ctrl_upgrade_%s %s\n", what,
                    send_result(rq, type, ok ? LOCAL_RESULT_OK : LOCAL_RESULT_FAILED) ? "succeed" : "fail");
}

} // namespace

void local_ctrl_set_users(const LocalRequest& rq)
{
    UserEntry table[kUserTableEntries];
    static_assert(sizeof table == 680, "user table of the web pages");
    std::memcpy(table, rq.payload(), sizeof table);
    std::printf("%s\n", kBanner);
    std::printf("/[local_ctrl_set_users]********************************/\n");
    const int result = replace_user_filelist(table) == 0 ? LOCAL_RESULT_OK : LOCAL_RESULT_FAILED;
    std::printf("%s\n", kBanner);
    if (rq.want_reply)
        send_result(rq, LOCAL_SET_USERS, result);
}

void local_ctrl_set_reboot(const LocalRequest& rq)
{
    std::printf("%s\n", kBanner);
    std::printf("::restart\n");
    rsleep(1000000);
    // No reboot without a reply: a sender that did not ask for one, or
    // could not be told, keeps the keyboard running.
    if (!rq.want_reply) {
        std::printf("%s\n", kBanner);
        return;
    }
    if (!send_result(rq, LOCAL_REBOOT, LOCAL_RESULT_OK)) {
        std::printf("Send restart fail\n");
        std::printf("%s\n", kBanner);
        return;
    }
    rsleep(100000);
    std::printf("[local_ctrl_set_reboot]to reboot\n");
    std::printf("%s\n", kBanner);
    deal_restart();
}

void local_ctrl_set_default(const LocalRequest& rq)
{
    std::printf("%s\n", kBanner);
    std::printf("::default\n");
    std::printf("deal restart\n");
    const int written = creat_defaultflag();
    std::printf(":====================\n");
    std::printf("%s\n", kBanner);
    if (rq.want_reply && !send_result(rq, LOCAL_DEFAULT, written == 1 ? LOCAL_RESULT_OK : LOCAL_RESULT_FAILED))
        std::printf(written == 1 ? "::Send local_ctrl_set_default0 fail\n" : "::Send local_ctrl_set_default1 fail\n");
}

void local_ctrl_upgrade_system(const LocalRequest& rq) { upgrade(rq, LOCAL_UPGRADE_SYSTEM, "system", 0); }

void local_ctrl_upgrade_webui(const LocalRequest& rq) { upgrade(rq, LOCAL_UPGRADE_WEBUI, "webui", 1); }

void local_ctrl_client_info(const LocalRequest& rq)
{
    LocalClientInfo info;
    std::memcpy(&info, rq.msg, sizeof info);
    const int slot = cx_ds_client_slot(rq.server, rq.sock);
    if (slot < 0 || slot >= CX_DS_MAX_CLIENTS)
        return;
    cx_ds_client& c = rq.server->clients[slot];
    std::memset(c.name, 0, sizeof c.name);
    std::memcpy(c.name, info.name, strnlen(info.name, 31));
    c.value1 = info.value1;
    c.value2 = info.value2;
}
