// nk-mgmt-latency: the management channels of one keyboard on the bench,
// measured from the outside as the web pages and a remote client use them:
//
// - N local requests of type 47 (the network record, a 536-byte reply): the
//   round trip on a new connection each (as a web page's request makes it)
//   and on one kept connection, beside the floor of this machine: the same
//   exchange over a socket pair inside this tool;
// - an update package holding one file of B bytes, logged in over the LAN
//   and sent in segments of 8192 data bytes: from the first segment to the
//   "update finished" message, beside the floor: writing the package and
//   the file once each to the keyboard's flash directory, flushed.
//
//   nk-mgmt-latency [--requests N] [--package-bytes B] [--state DIR]
#include "mgmt/local_records.h"
#include "mgmt/package_writer.h"
#include "mgmt/remote_records.h"
#include "mgmt/wire_frames.h"
#include "platform/corvix/client.h"
#include "sim/bench/unix_address.h"
#include "sim/scenario/bench_tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace bench_tool;

const char* const kAccounts = "admin:m3asure:0\n::3\n::3\n::3\n::3\n::3\n::3\n::3\n::3\n::3\n";

struct Figures {
    double median, p90, min, max;
};

Figures figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v[n * 9 / 10], v.front(), v.back()};
}

int local_connect()
{
    UnixAddress addr(keyboard_root(1) + "/tmp/corvix_local.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !addr.ok() || ::connect(fd, addr.get(), addr.size()) != 0)
        die("cannot connect to the keyboard's local socket");
    return fd;
}

// One request and its 536-byte reply on `fd`.
void exchange(int fd, const std::vector<char>& m)
{
    std::vector<char> reply;
    if (!cx_client_send(fd, m.data(), m.size()) ||
        !cx_client_recv_frame(fd, CX_LOCAL_HDR_LEN, CX_LOCAL_MAX_MSG, &reply, 5000) || reply.size() != 536)
        die("no 536-byte reply to type 47");
}

// The same exchange over a socket pair in this process: the floor.
std::vector<double> socketpair_floor(int n, const std::vector<char>& m)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        die("socketpair");
    std::thread echo([&] {
        std::vector<char> req, reply(536, 0);
        const int32_t len = 536;
        std::memcpy(reply.data() + 8, &len, 4);
        for (int i = 0; i < n; ++i)
            if (!cx_client_recv_frame(sv[1], CX_LOCAL_HDR_LEN, CX_LOCAL_MAX_MSG, &req) ||
                !cx_client_send(sv[1], reply.data(), reply.size()))
                return;
    });
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        exchange(sv[0], m);
        ms.push_back(since_ms(t0));
    }
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return ms;
}

int remote_login()
{
    std::string out;
    keyboard_exec(1, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &out, 5000);
    const size_t at = out.find("inet ");
    if (at == std::string::npos)
        die("the keyboard has no address");
    const std::string address = out.substr(at + 5, out.find('/', at) - at - 5);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8100);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const int fd = lan_socket(AF_INET, SOCK_STREAM);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        !cx_client_login(fd, "admin", "m3asure"))
        die("cannot log in on the remote channel at " + address + ":8100");
    return fd;
}

// Status and extra of the next remote reply.
std::pair<int, int> remote_reply(int fd, int ms)
{
    std::vector<char> f;
    if (!cx_client_recv_frame(fd, CX_REMOTE_HDR_LEN, CX_REMOTE_MAX_MSG, &f, ms))
        die("no remote reply");
    RemoteMsgHeader h;
    std::memcpy(&h, f.data(), sizeof h);
    return {int{h.status}, int{h.extra}};
}

void write_flushed(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        die("cannot write " + path);
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    g_tool_name = "nk-mgmt-latency";
    int requests = 1000;
    long package_bytes = 1 << 20;
    std::string state_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--requests")
            requests = std::atoi(argv[i + 1]);
        else if (arg == "--package-bytes")
            package_bytes = std::atol(argv[i + 1]);
        else if (arg == "--state")
            state_dir = argv[i + 1];
    }
    if (!tool_args_well_formed(argc, argv, {"--requests", "--package-bytes", "--state"}) || requests < 1 ||
        package_bytes < 0 || package_bytes > 64L << 20) {
        std::fprintf(stderr, "usage: nk-mgmt-latency [--requests N] [--package-bytes B] [--state DIR]\n");
        return 2;
    }
    const std::string scratch = start_bench("nk-mgmt-latency", state_dir);
    put("/mnt/mtd/admin_conf", kAccounts);
    start_static_keyboard();

    // Local requests of type 47.
    const std::vector<char> m = local_request(LOCAL_GET_NETCFG, true);
    std::vector<double> fresh, kept;
    for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        const int fd = local_connect();
        exchange(fd, m);
        fresh.push_back(since_ms(t0));
        ::close(fd);
    }
    const int fd = local_connect();
    for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        exchange(fd, m);
        kept.push_back(since_ms(t0));
    }
    ::close(fd);
    const Figures f_fresh = figures(fresh), f_kept = figures(kept), f_floor = figures(socketpair_floor(requests, m));
    std::printf("local type 47, %d requests, round trip in ms (median / p90 / min / max):\n", requests);
    std::printf("  new connection each:  %.3f / %.3f / %.3f / %.3f\n", f_fresh.median, f_fresh.p90, f_fresh.min,
                f_fresh.max);
    std::printf("  one connection:       %.3f / %.3f / %.3f / %.3f\n", f_kept.median, f_kept.p90, f_kept.min,
                f_kept.max);
    std::printf("  floor (socket pair):  %.3f / %.3f / %.3f / %.3f\n", f_floor.median, f_floor.p90, f_floor.min,
                f_floor.max);

    // One package of one file, uploaded and installed.
    std::string contents(static_cast<size_t>(package_bytes), '\0');
    std::mt19937 rng(47);
    for (char& c : contents)
        c = static_cast<char>(rng());
    std::vector<char> image;
    std::string error;
    if (!package_build({"update", "web"}, {{1, "big.bin", contents}}, &image, &error))
        die(error);
    const std::string package(image.begin(), image.end());
    const int rfd = remote_login();
    const auto t0 = Clock::now();
    constexpr size_t kPiece = 8192;
    size_t at = 0;
    for (int n = 0;; ++n) {
        const size_t len = std::min(kPiece, package.size() - at);
        const bool last = n > 0 && at + len == package.size();
        const int state = n == 0 ? SEGMENT_FIRST : last ? SEGMENT_LAST : SEGMENT_MORE;
        const std::vector<char> s = update_segment(UPDATE_KIND_SYSTEM, "big.aps", state, package.substr(at, len));
        if (!cx_client_send(rfd, s.data(), s.size()))
            die("send failed");
        at += len;
        if (last)
            break;
        if (remote_reply(rfd, 5000).first != REMOTE_STATUS_OK)
            die("segment refused");
    }
    const auto [status, extra] = remote_reply(rfd, 60000);
    const double upload_ms = since_ms(t0);
    ::close(rfd);
    if (status != REMOTE_STATUS_OK || extra != REMOTE_EXTRA_FINISHED)
        die("update failed: status " + std::to_string(status) + " extra " + std::to_string(extra));
    std::ifstream in(keyboard_root(1) + "/mnt/mtd/update/web/big.bin", std::ios::binary);
    const std::string installed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (installed != contents)
        die("the installed file differs from the one sent");
    const auto f0 = Clock::now();
    write_flushed(keyboard_root(1) + "/mnt/mtd/floor.aps", package);
    write_flushed(keyboard_root(1) + "/mnt/mtd/floor.bin", contents);
    const double floor_ms = since_ms(f0);
    ::unlink((keyboard_root(1) + "/mnt/mtd/floor.aps").c_str());
    ::unlink((keyboard_root(1) + "/mnt/mtd/floor.bin").c_str());
    std::printf("update package of %zu bytes (one %ld-byte file) in %zu-byte segments: uploaded and installed "
                "in %.1f ms; floor (package and file written and flushed once each): %.1f ms\n",
                package.size(), package_bytes, kPiece, upload_ms, floor_ms);

    finish(scratch);
    return 0;
}
