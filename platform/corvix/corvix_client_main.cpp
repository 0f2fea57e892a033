// corvix-client: talks to a keyboard's management channels from the shell.
//
//   corvix-client remote ADDR PORT USER restart
//   corvix-client remote ADDR PORT USER default
//   corvix-client remote ADDR PORT USER update KIND FILE
//   corvix-client local TYPE [PAYLOAD_FILE]
//
// The remote password is read from CORVIX_PASSWORD, else from the first line
// of standard input; it is never taken from the command line. The local
// channel is the one under NK_ROOT. Exit status: 0 done (status 5 or a
// reply), 1 refused or failed (status 6), 2 any other error.
#include "platform/corvix.h"
#include "platform/corvix/client.h"
#include "platform/corvix/unique_fd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kRemoteClass = 32;
constexpr int kTypeDefault = 28;
constexpr int kTypeRestart = 29;
constexpr int kTypeUpdate = 48;
constexpr size_t kSegmentData = 8192;
constexpr int kInstallTimeoutMs = 120000;

int usage()
{
    std::fprintf(stderr,
                 "usage: corvix-client remote ADDR PORT USER restart|default\n"
                 "       corvix-client remote ADDR PORT USER update KIND FILE\n"
                 "       corvix-client local TYPE [PAYLOAD_FILE]\n"
                 "The remote password comes from CORVIX_PASSWORD or the first line of standard input.\n");
    return 2;
}

bool read_file(const char* path, std::vector<char>* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

cx_remote_hdr header_of(const std::vector<char>& f)
{
    cx_remote_hdr h;
    std::memcpy(&h, f.data(), sizeof h);
    return h;
}

// Waits for the reply to `type`; returns its header, or status -1.
cx_remote_hdr wait_reply(int fd, int type, int timeout_ms = 5000)
{
    std::vector<char> f;
    while (cx_client_recv_frame(fd, CX_REMOTE_HDR_LEN, CX_REMOTE_MAX_MSG, &f, timeout_ms)) {
        const cx_remote_hdr h = header_of(f);
        if (h.msg_class == kRemoteClass && h.msg_type == type)
            return h;
    }
    cx_remote_hdr none{};
    none.status = -1;
    return none;
}

int exit_for(const char* what, const cx_remote_hdr& h)
{
    if (h.status < 0) {
        std::printf("%s: no answer\n", what);
        return 2;
    }
    std::printf("%s: status %d extra %d\n", what, h.status, h.extra);
    return h.status == 5 ? 0 : 1;
}

std::vector<char> segment(int kind, const std::string& name, int state, const char* data, size_t n)
{
    std::vector<char> f(CX_REMOTE_HDR_LEN + 76 + n, 0);
    cx_remote_hdr h{};
    h.msg_class = kRemoteClass;
    h.total_len = static_cast<int32_t>(f.size());
    h.msg_type = kTypeUpdate;
    std::memcpy(f.data(), &h, sizeof h);
    char* seg = f.data() + CX_REMOTE_HDR_LEN;
    const int32_t words[2] = {state, static_cast<int32_t>(n)};
    std::memcpy(seg, &kind, 4);
    std::memcpy(seg + 4, name.data(), std::min<size_t>(name.size(), 63));
    std::memcpy(seg + 68, words, sizeof words);
    if (n > 0)
        std::memcpy(seg + 76, data, n);
    return f;
}

int upload(int fd, int kind, const std::string& path)
{
    std::vector<char> data;
    if (!read_file(path.c_str(), &data)) {
        std::fprintf(stderr, "corvix-client: cannot read %s\n", path.c_str());
        return 2;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    size_t off = 0;
    for (int state = 0;; state = 1) {
        const bool last = data.size() - off <= kSegmentData && state != 0;
        const size_t n = std::min(kSegmentData, data.size() - off);
        const auto f = segment(kind, name, last ? 2 : state, data.data() + off, n);
        if (!cx_client_send(fd, f.data(), f.size())) {
            std::fprintf(stderr, "corvix-client: send failed\n");
            return 2;
        }
        off += n;
        if (last)
            break;
        const cx_remote_hdr ack = wait_reply(fd, kTypeUpdate);
        if (ack.status != 5)
            return exit_for("update segment", ack);
    }
    return exit_for("update", wait_reply(fd, kTypeUpdate, kInstallTimeoutMs));
}

int remote(int argc, char** argv)
{
    if (argc < 6)
        return usage();
    const std::string cmd = argv[5];
    std::string password;
    if (const char* env = std::getenv("CORVIX_PASSWORD"))
        password = env;
    else
        std::getline(std::cin, password);
    bool refused = false;
    UniqueFd fd(cx_client_remote_login(argv[2], std::atoi(argv[3]), argv[4], password, &refused));
    std::fill(password.begin(), password.end(), '\0');
    if (!fd.valid()) {
        std::printf("login: %s\n", refused ? "refused" : "failed");
        return refused ? 1 : 2;
    }
    if (cmd == "restart" || cmd == "default") {
        const int type = cmd == "restart" ? kTypeRestart : kTypeDefault;
        cx_remote_hdr h{};
        h.msg_class = kRemoteClass;
        h.total_len = CX_REMOTE_HDR_LEN;
        h.msg_type = type;
        if (!cx_client_send(fd.get(), &h, sizeof h))
            return 2;
        return exit_for(cmd.c_str(), wait_reply(fd.get(), type));
    }
    if (cmd == "update" && argc == 8)
        return upload(fd.get(), std::atoi(argv[6]), argv[7]);
    return usage();
}

int local(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::vector<char> payload;
    if (argc > 3 && !read_file(argv[3], &payload)) {
        std::fprintf(stderr, "corvix-client: cannot read %s\n", argv[3]);
        return 2;
    }
    cx_local_hdr h{};
    h.msg_class = 1;
    h.total_len = static_cast<int32_t>(CX_LOCAL_HDR_LEN + payload.size());
    h.msg_type = std::atoi(argv[2]);
    h.want_reply = 1;
    std::vector<char> f(reinterpret_cast<char*>(&h), reinterpret_cast<char*>(&h) + sizeof h);
    f.insert(f.end(), payload.begin(), payload.end());
    UniqueFd fd(cx_client_local_connect());
    if (!fd.valid() || !cx_client_send(fd.get(), f.data(), f.size())) {
        std::fprintf(stderr, "corvix-client: local server not reachable\n");
        return 2;
    }
    std::vector<char> reply;
    if (!cx_client_recv_frame(fd.get(), CX_LOCAL_HDR_LEN, 1 << 20, &reply)) {
        std::printf("no reply\n");
        return 2;
    }
    cx_local_hdr r;
    std::memcpy(&r, reply.data(), sizeof r);
    std::printf("reply type %d result %d length %d\n", r.msg_type, r.param1, r.total_len);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "remote") == 0)
        return remote(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "local") == 0)
        return local(argc, argv);
    return usage();
}
