// The local control service: the keyboard's side of the web pages' message
// channel. One server thread receives requests through the framework
// library and answers them one at a time (types in mgmt/local_records.h).
#pragma once

#include "platform/corvix.h"

#include <cstddef>

// The server thread (thread 2 of the start): sets the server up, serves,
// and sets it up again while the library asks for a restart.
void* thread_wait_local_client(void*);

// The library's callback: messages of class 1 go to local_message. Returns 0.
int parse_recvdata(cx_ds_server* server, int sock, char* msg, int len);

// The dispatcher by type. `len` is the whole frame's length; a request
// shorter than its type's payload is not acted on.
void local_message(cx_ds_server* server, int sock, const char* msg, int len);

// Sends a bare 140-byte reply header: class, type, result at byte 20 and
// `extra` at byte 24. Prints ":local cli_sockfd  <0" and returns -1 for a
// socket of 0 or less; otherwise returns what send returns.
int cx_send_local_msg(int sock, int msg_class, int msg_type, int reply_flag, int result, int extra);

// Sends a reply header with `payload` after it, in one send.
int local_send_payload(int sock, int msg_type, const void* payload, size_t len);

// The handlers, by type; `payload` holds at least the type's payload.
struct LocalRequest {
    cx_ds_server* server;
    int sock;
    const char* msg;   // the whole frame, header first
    int len;
    bool want_reply;
    const char* payload() const { return msg + CX_LOCAL_HDR_LEN; }
};
void local_ctrl_set_staticip(const LocalRequest& rq);  // 8
void local_ctrl_set_dhcp(const LocalRequest& rq);      // 9
void local_ctrl_set_users(const LocalRequest& rq);     // 19
void local_ctrl_set_reboot(const LocalRequest& rq);    // 20
void local_ctrl_set_default(const LocalRequest& rq);   // 21
void local_ctrl_upgrade_system(const LocalRequest& rq);// 26
void local_ctrl_upgrade_webui(const LocalRequest& rq); // 27
void local_ctrl_set_mac(const LocalRequest& rq);       // 44
void local_ctrl_get_netcfg(const LocalRequest& rq);    // 47
void local_ctrl_get_found(const LocalRequest& rq);     // 77
void local_ctrl_get_saved(const LocalRequest& rq);     // 78
void local_ctrl_set_saved(const LocalRequest& rq);     // 79
void local_ctrl_search(const LocalRequest& rq);        // 80
void local_ctrl_client_info(const LocalRequest& rq);   // 100
