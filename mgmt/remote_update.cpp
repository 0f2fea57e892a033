// The update upload: segments (type 48) of one client at a time are
// appended to a file in /tmp; after the last one an installation thread
// installs the package and tells the client how it went.
//
// The receive side runs on the library's thread only; the installation
// thread only reads `updateing`, the uploader's identity and the send flag,
// and returns the keyboard to idle.
#include "mgmt/remote.h"

#include "lan/fd.h"
#include "mgmt/remote_records.h"
#include "mgmt/update_package.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

std::atomic<int> updateing{-1};

namespace {

// The upload being received. Touched by the library's thread only.
struct Receive {
    UniqueFd file;
    std::string name;  // package file name in /tmp
    int kind = 0;
};
Receive g_receive;

// Who started the upload in progress: the slot's socket and peer when the
// first segment came. A slot that no longer shows them belongs to a client
// that left (or to a later one on the same slot).
std::atomic<int> g_uploader_sock{0};
char g_uploader_peer[sizeof(cx_cli_ctl_entry::peer)];
// True while the installation thread runs.
std::atomic<bool> g_installing{false};

struct InstallJob {
    cx_cli_ctl_ctx* table;
    int kind;
    char name[sizeof(UpdateSegment::name) + 1];
};

void reply(int sock, int status, int extra)
{
    DVR_NET_send_common_msg(sock, REMOTE_MSG_CLASS, MSG_REMOTECLI_UPDATE, status, extra, CX_REMOTE_HDR_LEN);
}

// True while slot `idx` still holds the client that started the upload.
// The peer text is compared on the library's thread only (the library
// writes it there); the installation thread compares the socket.
bool uploader_is(const cx_cli_ctl_ctx* table, int idx, bool compare_peer = true)
{
    return idx >= 0 && idx < CX_REMOTE_MAX_CLIENTS && cx_cli_sock(table, idx) == g_uploader_sock.load() &&
           (!compare_peer || std::strncmp(table->cli[idx].peer, g_uploader_peer, sizeof g_uploader_peer) == 0);
}

// Drops the file being received; the keyboard is idle again.
void abandon_receive()
{
    if (g_receive.file.ok()) {
        g_receive.file.reset();
        ::unlink(nk_path("/tmp/" + g_receive.name).c_str());
    }
    g_receive.name.clear();
    g_uploader_sock.store(0);
    updateing.store(-1);
}

bool append(const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(g_receive.file.fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Where `.aps`, `.csf` or `.apc` sits in the name, or -1.
int find_in(const char* name, const char* suffix)
{
    const char* at = std::strstr(name, suffix);
    return at != nullptr ? static_cast<int>(at - name) : -1;
}

bool name_fits_kind(const char* name, int kind)
{
    if (kind == UPDATE_KIND_SYSTEM) {
        const int cp = find_in(name, ".aps");
        const int cp1 = find_in(name, ".csf");
        std::printf("cp=%d cp1=%d\n", cp, cp1);
        if (cp < 0 && cp1 < 0) {
            std::printf("update:filename1 failed:%s\n", name);
            return false;
        }
    } else if (kind == UPDATE_KIND_WEBUI && find_in(name, ".apc") < 0) {
        std::printf("update:filename2 failed:%s\n", name);
        return false;
    }
    // The name becomes a path in /tmp: a plain file name only.
    if (!package_name_ok(name)) {
        std::printf("update:filename failed:%s is not a plain file name\n", name);
        return false;
    }
    return true;
}

void* to_update(void* arg)
{
    InstallJob* job = static_cast<InstallJob*>(arg);
    const int result = deal_update(job->name, job->kind);
    if (result == 0)
        creat_updateflag();
    const int idx = updateing.load();
    if (idx >= 0 && uploader_is(job->table, idx, false) && cx_cli_sock(job->table, idx) > 0) {
        std::printf("::to tell client,update finished\n");
        reply(cx_cli_sock(job->table, idx), result == 0 ? REMOTE_STATUS_OK : REMOTE_STATUS_FAILED,
              REMOTE_EXTRA_FINISHED);
    }
    delete job;
    g_uploader_sock.store(0);
    updateing.store(-1);
    g_installing.store(false);
    return nullptr;
}

void first_segment(cx_cli_ctl_ctx* table, int sock, int idx, const UpdateSegment& seg, const char* name,
                   const char* data)
{
    std::printf("::revice file start::state:%d  type:%d  length:%d name:%s\n", seg.state, seg.kind, seg.data_len,
                name);
    if (g_receive.file.ok())
        abandon_receive(); // the same client starts over
    updateing.store(idx);
    if (!name_fits_kind(name, seg.kind)) {
        updateing.store(-1);
        reply(sock, REMOTE_STATUS_FAILED, 0);
        return;
    }
    const std::string device_path = std::string("/tmp/") + name;
    g_receive.file = UniqueFd(
        ::open(nk_path(device_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!g_receive.file.ok()) {
        std::printf("::/tmp/%s open failed##########################################\n", name);
        updateing.store(-1);
        reply(sock, REMOTE_STATUS_FAILED, 0);
        return;
    }
    g_receive.name = name;
    g_receive.kind = seg.kind;
    g_uploader_sock.store(sock);
    std::memcpy(g_uploader_peer, table->cli[idx].peer, sizeof g_uploader_peer);
    std::printf("::/tmp/%s opened write len=%d######################################\n", name, seg.data_len);
    if (!append(data, static_cast<size_t>(seg.data_len))) {
        std::printf("::/tmp/%s write failed, upload dropped\n", name);
        abandon_receive();
        reply(sock, REMOTE_STATUS_FAILED, 0);
        return;
    }
    reply(sock, REMOTE_STATUS_OK, 0);
}

void last_segment(cx_cli_ctl_ctx* table, int sock, const char* data, size_t len)
{
    std::printf("::revice file end\n");
    bool written = append(data, len) && ::fsync(g_receive.file.fd) == 0;
    written = ::close(std::exchange(g_receive.file.fd, -1)) == 0 && written;
    if (!written) {
        std::printf("::/tmp/%s write failed, upload dropped\n", g_receive.name.c_str());
        ::unlink(nk_path("/tmp/" + g_receive.name).c_str());
        abandon_receive();
        reply(sock, REMOTE_STATUS_FAILED, REMOTE_EXTRA_FINISHED);
        return;
    }
    auto* job = new InstallJob{table, g_receive.kind, {}};
    std::snprintf(job->name, sizeof job->name, "%s", g_receive.name.c_str());
    g_receive.name.clear();
    g_installing.store(true);
    if (cx_thread_create(nullptr, to_update, job) != 0) {
        std::printf("::update thread failed\n");
        delete job;
        g_installing.store(false);
        g_uploader_sock.store(0);
        updateing.store(-1);
        reply(sock, REMOTE_STATUS_FAILED, REMOTE_EXTRA_FINISHED);
    }
}

} // namespace

int remote_ctrl_update(cx_cli_ctl_ctx* table, int sock, char* msg, int len)
{
    const int idx = get_cliinfo_idx_from_fd(table, sock);
    if (idx < 0)
        return 0;
    UpdateSegment seg{};
    const bool whole_record = len >= static_cast<int>(REMOTE_SEGMENT_DATA_AT);
    if (whole_record)
        std::memcpy(&seg, msg + REMOTE_SEGMENT_AT, sizeof seg);

    // An upload whose client left is forgotten, so it cannot block others.
    int busy = updateing.load();
    if (busy != -1 && !g_installing.load() && !uploader_is(table, busy)) {
        std::printf("::updateing client %d left, its upload is dropped\n", busy);
        abandon_receive();
        busy = -1;
    }
    if (busy != -1 && (busy != idx || !uploader_is(table, idx) || (g_installing.load() && seg.state == SEGMENT_FIRST))) {
        std::printf("::find other is updateing  updateing=%d\n", busy);
        reply(sock, REMOTE_STATUS_FAILED, REMOTE_EXTRA_BUSY);
        return 0;
    }
    if (!whole_record || seg.data_len < 0 ||
        static_cast<long>(seg.data_len) > static_cast<long>(len) - static_cast<long>(REMOTE_SEGMENT_DATA_AT)) {
        std::printf("::bad update segment: %d bytes of data announced in a %d-byte message\n", seg.data_len, len);
        if (busy == idx && !g_installing.load())
            abandon_receive();
        reply(sock, REMOTE_STATUS_FAILED, seg.state);
        return 0;
    }
    char name[sizeof seg.name + 1];
    std::memcpy(name, seg.name, sizeof seg.name);
    name[sizeof seg.name] = '\0';
    const char* data = msg + REMOTE_SEGMENT_DATA_AT;
    const bool receiving = busy == idx && g_receive.file.ok();

    switch (seg.state) {
    case SEGMENT_FIRST:
        first_segment(table, sock, idx, seg, name, data);
        break;
    case SEGMENT_MORE:
        if (!receiving) {
            reply(sock, REMOTE_STATUS_FAILED, SEGMENT_MORE);
            break;
        }
        if (!append(data, static_cast<size_t>(seg.data_len))) {
            std::printf("::/tmp/%s write failed, upload dropped\n", g_receive.name.c_str());
            abandon_receive();
            reply(sock, REMOTE_STATUS_FAILED, SEGMENT_MORE);
            break;
        }
        reply(sock, REMOTE_STATUS_OK, SEGMENT_MORE);
        break;
    case SEGMENT_LAST:
        if (!receiving) {
            reply(sock, REMOTE_STATUS_FAILED, SEGMENT_LAST);
            break;
        }
        last_segment(table, sock, data, static_cast<size_t>(seg.data_len));
        break;
    default:
        break;
    }
    return 0;
}

void remote_update_reset()
{
    abandon_receive();
}

bool update_installing() { return g_installing.load(); }
