// Remote commands (restart, factory reset, update upload), the installation
// of update packages, the restart and flag files, and the guarded sends of
// remote replies.
#pragma once

#include "platform/corvix.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- Dispatch (called by the framework library; exported in corvix.h) ----
// parse_remote_msg(table, sock, msg, len): -1 on a length mismatch, else 0.

int remote_restartdeal(cx_cli_ctl_ctx* table, int sock, char* msg, int len);
int remote_default_deal(cx_cli_ctl_ctx* table, int sock, char* msg, int len);
int remote_ctrl_update(cx_cli_ctl_ctx* table, int sock, char* msg, int len);

// The index in the client table of the entry holding `sock`, or -1 (logged).
int get_cliinfo_idx_from_fd(const cx_cli_ctl_ctx* table, int sock);

// ---- Update upload ---------------------------------------------------------
// The client-table index of the client whose upload is in progress (being
// received or installed), or -1.
extern std::atomic<int> updateing;

// Forgets an upload in progress (the partial file is removed). For tests,
// before the remote channel serves anything.
void remote_update_reset();
// True while an installation thread runs.
bool update_installing();

// ---- Installation ----------------------------------------------------------
// Installs the package /tmp/<name> under /mnt/mtd/update. `name` must be a
// plain file name. Returns 0 on success, -1 on failure (a refused package
// changes nothing; a failure while installing leaves what was written).
int deal_update(const char* name, int kind);

// ---- Flags -----------------------------------------------------------------
// Appends "default:1" to /mnt/mtd/default and removes the saved camera
// registry. 1 on success, 0 when the flag file cannot be opened.
int creat_defaultflag();
// Creates /mnt/mtd/updateflag. 1 on success, 0 on failure.
int creat_updateflag();
// Asks main to stop and reboot (poweroff and restartflag).
void deal_restart();

// ---- Guarded sends ---------------------------------------------------------
// 1 while a remote reply is being sent.
extern std::atomic<int32_t> g_remote_send_flag;

// cx_send_common_msg under the send flag; -1 when the flag stays taken 12 s.
int DVR_NET_send_common_msg(int sock, int msg_class, int msg_type, int status, int extra, int len);
// Sends `len` bytes under the send flag, in pieces of at most 1500 bytes
// within 15 s. 1 when everything was sent, else -1.
int DVR_NET_Socket_Send_Data(int sock, const char* data, long len);
