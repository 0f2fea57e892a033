// The framework library's C interface (libcorvix.so) and the callbacks and
// records the program exports to it.
//
// What the library does (docs/corvix.md has the wire details):
// - threads: cx_thread_create starts detached threads;
// - the local message server: a Unix-domain stream socket at
//   $NK_ROOT/tmp/corvix_local.sock (mode 0660; NK_ROOT is read from the
//   environment, default "/"), frames delimited by the total-length word of
//   the 140-byte local header, at most CX_LOCAL_MAX_MSG bytes, at most
//   CX_DS_MAX_CLIENTS connections;
// - the remote-client channel: a TCP listener, frames delimited by the
//   total-length word of the 88-byte remote header, at most CX_REMOTE_MAX_MSG
//   bytes. A connection is admitted only after a challenge-response login with
//   a web account of /mnt/mtd/admin_conf: HMAC-SHA256(password, nonce) over a
//   fresh 32-byte random nonce.
//
// Remote channel settings (environment variables, read when it starts):
//   CORVIX_REMOTE_ADDR  IPv4 address to listen on       default "0.0.0.0"
//   CORVIX_REMOTE_PORT  TCP port; 0 picks a free port   default 8100
//                       "off" (or any non-number) turns the channel off
//   CORVIX_REMOTE_LOGIN_TIMEOUT_MS  time a connection has to answer its
//                       challenge, 1 to 600000      default 3000
//   CORVIX_REMOTE_LOGIN_DELAY_MS  delay after an address's first failed
//                       login (doubling with each further failure, at most
//                       16 s), 1 to 60000           default 250
//   CORVIX_REMOTE_IDLE_TIMEOUT_MS  time a logged-in client may send
//                       nothing, 1 to 86400000      default 300000
// The channel starts with the first cx_ds_server_init of the process, and
// only if the program exports parse_remote_msg, cli_ctl_ctx and ctl_ctx
// (looked up at run time; link the program with -rdynamic). It then runs on
// a thread of its own until the process ends.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Records -------------------------------------------------------------

// Local message header (140 bytes, little-endian). A payload, if any,
// follows at byte 140; `total_len` counts header and payload.
typedef struct __attribute__((packed, aligned(4))) cx_local_hdr {
    int32_t head;       // 0 in replies
    int32_t msg_class;  // 1: local control
    int32_t total_len;  // 140, or 140 plus the payload
    int32_t msg_type;
    int32_t want_reply; // request: 1 if a reply is wanted; reply: 0
    int32_t param1;     // request: type-specific; reply: result (1 ok, 0 failed)
    int32_t param2;     // type-specific
    char data[112];     // type-specific
} cx_local_hdr;

// Remote message header (88 bytes, little-endian). A payload, if any,
// follows at byte 88; `total_len` counts header and payload.
typedef struct __attribute__((packed, aligned(4))) cx_remote_hdr {
    int32_t head;      // 0
    int32_t msg_class; // 32: remote-client commands; 33: login exchange
    int32_t total_len;
    int32_t msg_type;
    int32_t status;    // replies: 5 accepted or done, 6 refused or failed
    int32_t extra;
    uint8_t reserved[64];
} cx_remote_hdr;

enum {
    CX_LOCAL_HDR_LEN = 140,
    CX_LOCAL_MAX_MSG = 16384,   // largest local frame accepted (header included)
    CX_REMOTE_HDR_LEN = 88,
    CX_REMOTE_MAX_MSG = 131072, // largest remote frame accepted (header included)
    CX_DS_MAX_CLIENTS = 10,     // local connections served at once
    CX_REMOTE_MAX_CLIENTS = 10, // remote connections (logging in or admitted)
};

// Login exchange on the remote channel (class 33; see docs/corvix.md).
enum {
    CX_REMOTE_CLASS_LOGIN = 33,
    CX_LOGIN_CHALLENGE = 1, // library -> client: 32-byte nonce at byte 88
    CX_LOGIN_RESPONSE = 2,  // client -> library: user (32 bytes), HMAC (32 bytes)
    CX_LOGIN_RESULT = 3,    // library -> client: status 5 admitted, 6 refused
    CX_LOGIN_NONCE_LEN = 32,
    CX_LOGIN_USER_LEN = 32,
    CX_LOGIN_MAC_LEN = 32,
    CX_LOGIN_TIMEOUT_MS = 3000,  // default time a connection has to answer a challenge
    CX_LOGIN_FAIL_DELAY_MS = 250, // default delay after the first failed login of an address
    CX_LOGIN_ATTEMPTS = 3,        // failed logins after which a connection is closed
    CX_REMOTE_IDLE_TIMEOUT_MS = 300000, // default time a logged-in client may stay silent
};

// One client slot of the local server record (44 bytes).
typedef struct __attribute__((packed, aligned(4))) cx_ds_client {
    char name[36];
    int32_t value1;
    int32_t value2;
} cx_ds_client;

// The local server record. The program owns it and zeroes it before every
// cx_ds_server_init.
typedef struct __attribute__((packed, aligned(4))) cx_ds_server {
    int32_t state;  // CX_DS_STATE_*
    int32_t handle; // the library's
    cx_ds_client clients[CX_DS_MAX_CLIENTS];
} cx_ds_server;

// Server states. After cx_ds_server_wait_msg returns, RESTART asks the
// program to shut the server down and set it up again (the socket file was
// removed or the listening socket failed); STOPPED means cx_ds_server_stop
// was called.
enum {
    CX_DS_STATE_IDLE = 0,
    CX_DS_STATE_RUNNING = 1,
    CX_DS_STATE_RESTART = 2,
    CX_DS_STATE_STOPPED = 3,
};

// One entry of the remote client table (80 bytes). The library writes it;
// the program only reads `sock` (0 when the entry is free).
typedef struct __attribute__((packed, aligned(4))) cx_cli_ctl_entry {
    char user[32]; // account the client logged in with
    char peer[32]; // "address:port" of the client
    int32_t sock;  // the client's socket once admitted, else 0
    uint8_t reserved[12];
} cx_cli_ctl_entry;

// The remote client table the program exports as `cli_ctl_ctx` (812 bytes).
typedef struct __attribute__((packed, aligned(4))) cx_cli_ctl_ctx {
    cx_cli_ctl_entry cli[CX_REMOTE_MAX_CLIENTS];
    int32_t count; // admitted clients
    uint8_t reserved[8];
} cx_cli_ctl_ctx;

// The library writes `sock` from its own thread; read it with this.
static inline int cx_cli_sock(const cx_cli_ctl_ctx* table, int index)
{
    return __atomic_load_n(&table->cli[index].sock, __ATOMIC_ACQUIRE);
}

// ---- Calls of the library ------------------------------------------------

typedef void* (*cx_thread_fn)(void*);

// Runs `routine(arg)` on a new detached thread. `attr` is unused (null).
// Returns 0 on success, -1 on failure.
int cx_thread_create(void* attr, cx_thread_fn routine, void* arg);

// Writes one diagnostic line (printf-style; a newline is added if missing).
void cx_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Called once for each local message, on the thread that runs
// cx_ds_server_wait_msg: the server record, the client's socket (replies
// are sent on it, with MSG_NOSIGNAL: a client that has gone away must not
// end the process with SIGPIPE), the whole frame and its length. Returns 0.
typedef int (*cx_ds_msg_fn)(cx_ds_server* server, int client_sock, char* msg, int len);

// Sets up the local message server on a zeroed record. Returns 0, or a
// negative value on failure.
int cx_ds_server_init(cx_ds_server* server);

// Serves local clients and calls `callback` for each message, one at a
// time. Returns 0 when the server stops (see `state`), negative on failure.
int cx_ds_server_wait_msg(cx_ds_server* server, cx_ds_msg_fn callback);

// Releases the server: closes every connection and removes the socket
// file. Safe after a failed init and whatever wait_msg returned.
int cx_ds_server_shutdown(cx_ds_server* server);

// Makes cx_ds_server_wait_msg return (state STOPPED). Any thread may call it.
int cx_ds_server_stop(cx_ds_server* server);

// The client slot (0 to 9) of the local connection `client_sock`, or -1.
// A slot is zeroed when its connection closes.
int cx_ds_client_slot(const cx_ds_server* server, int client_sock);

// Sends an 88-byte remote reply header (class, type, status, extra) on
// `sock`. `len` must be 88. Returns the number of bytes sent, -1 when
// nothing could be sent.
int cx_send_common_msg(int sock, int msg_class, int msg_type, int status, int extra, int len);

// The TCP port the remote channel listens on, or 0 while it is off.
int cx_remote_port(void);

// ---- Exported by the program (looked up at run time) --------------------
// The program defines, with C linkage and exported (-rdynamic):
//   int parse_remote_msg(cx_cli_ctl_ctx*, int, char*, int) { ... }
//   cx_cli_ctl_ctx cli_ctl_ctx;
//   cx_cli_ctl_ctx* ctl_ctx = &cli_ctl_ctx;

// Called for each remote message of an admitted client, on the remote
// channel's thread: the client table, the client's socket, the whole frame
// and its length.
int parse_remote_msg(cx_cli_ctl_ctx* table, int client_sock, char* msg, int len);
extern cx_cli_ctl_ctx cli_ctl_ctx;
extern cx_cli_ctl_ctx* ctl_ctx; // starts out pointing to cli_ctl_ctx

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(cx_local_hdr) == 140, "local header is 140 bytes");
static_assert(offsetof(cx_local_hdr, msg_class) == 4 && offsetof(cx_local_hdr, total_len) == 8 &&
                  offsetof(cx_local_hdr, msg_type) == 12 && offsetof(cx_local_hdr, want_reply) == 16 &&
                  offsetof(cx_local_hdr, param1) == 20 && offsetof(cx_local_hdr, param2) == 24 &&
                  offsetof(cx_local_hdr, data) == 28,
              "local header layout");
static_assert(sizeof(cx_remote_hdr) == 88, "remote header is 88 bytes");
static_assert(offsetof(cx_remote_hdr, msg_class) == 4 && offsetof(cx_remote_hdr, total_len) == 8 &&
                  offsetof(cx_remote_hdr, msg_type) == 12 && offsetof(cx_remote_hdr, status) == 16 &&
                  offsetof(cx_remote_hdr, extra) == 20,
              "remote header layout");
static_assert(sizeof(cx_ds_client) == 44 && offsetof(cx_ds_client, value1) == 36 &&
                  offsetof(cx_ds_client, value2) == 40,
              "client slot layout");
static_assert(sizeof(cx_ds_server) == 448 && offsetof(cx_ds_server, handle) == 4 &&
                  offsetof(cx_ds_server, clients) == 8,
              "server record layout");
static_assert(sizeof(cx_cli_ctl_entry) == 80 && offsetof(cx_cli_ctl_entry, sock) == 64,
              "client table entry layout");
static_assert(sizeof(cx_cli_ctl_ctx) == 812 && offsetof(cx_cli_ctl_ctx, count) == 800,
              "client table layout");
#endif
