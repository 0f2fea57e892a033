// Scenario steps for the two management channels of the keyboard:
//
//   local TYPE [class N] [reply] [name "TEXT"] [file PATH]
//       one request on a new connection to the keyboard's local socket
//   expect local reply [type N] [result N] [length N] [at OFFSET "TEXT"]
//                      [list-count N] [within MS]
//   expect local reply none [within MS]
//   remote login USER PASSWORD
//   remote send TYPE [class N] [file PATH]
//   remote segment KIND "NAME" STATE [file PATH]
//   remote upload KIND "NAME" package DIR [piece N]
//   expect remote reply status N [extra N] [type N] [within MS]
//   expect remote reply none [within MS]
//   put-package PATH DIR
//   expect reboot [within MS]
//       the keyboard ended with the reboot status and was started again
//
// Payload files and package trees are read relative to the scenario file.
// The remote connection reaches the keyboard over the virtual LAN, at the
// address of its eth0 and the port its log announces.
#include "mgmt/local_records.h"
#include "mgmt/package_writer.h"
#include "mgmt/remote_records.h"
#include "mgmt/wire_frames.h"
#include "platform/corvix/client.h"
#include "platform/platform.h"
#include "sim/bench/bench.h"
#include "sim/bench/unix_address.h"
#include "sim/scenario/scenario.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultRemotePort = 8100;

// The connections of the running scenario; a new run starts without them.
struct Channels {
    const Run* run = nullptr;
    int local_fd = -1;
    int remote_fd = -1;
    int reboots = 0; // reboots already expected
};
Channels g_ch;

Channels& channels(const Run& run)
{
    if (g_ch.run != &run) {
        if (g_ch.local_fd >= 0)
            ::close(g_ch.local_fd);
        if (g_ch.remote_fd >= 0)
            ::close(g_ch.remote_fd);
        g_ch = Channels{&run, -1, -1, 0};
    }
    return g_ch;
}

bool fail(Run& run, const std::string& message)
{
    run.failure = "  " + message + "\n";
    return false;
}

bool number(const Token& t, long low, long high, long& value)
{
    if (t.quoted || t.text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(t.text.c_str(), &end, 0);
    return *end == '\0' && value >= low && value <= high;
}

bool read_payload(Run& run, const Step& step, const std::string& path, std::string& bytes)
{
    std::ifstream in(scenario_file_path(step, path), std::ios::binary);
    if (!in)
        return fail(run, "cannot read " + scenario_file_path(step, path));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool build_package(Run& run, const Step& step, const std::string& dir, std::string& bytes)
{
    std::vector<char> image;
    std::string error;
    if (!package_build_from_tree(scenario_file_path(step, dir), &image, &error))
        return fail(run, "package from " + dir + ": " + error);
    bytes.assign(image.begin(), image.end());
    return true;
}

// Reads one frame, or reports none within `ms`.
bool read_frame(int fd, size_t header_len, size_t max_len, int ms, std::vector<char>& frame)
{
    return fd >= 0 && cx_client_recv_frame(fd, header_len, max_len, &frame, ms);
}

int32_t word_at(const std::vector<char>& f, size_t at)
{
    int32_t v = 0;
    if (at + 4 <= f.size())
        std::memcpy(&v, f.data() + at, 4);
    return v;
}

// ---- Local channel -----------------------------------------------------------

bool step_local(Run& run, const Step& step)
{
    const auto& w = step.words;
    long type = 0, cls = LOCAL_MSG_CLASS;
    bool reply = false;
    std::string name, payload;
    bool ok = w.size() >= 2 && number(w[1], 0, 0x7fffffff, type);
    for (size_t i = 2; ok && i < w.size(); ++i) {
        if (w[i].text == "class" && i + 1 < w.size())
            ok = number(w[++i], -0x7fffffff, 0x7fffffff, cls);
        else if (w[i].text == "reply")
            reply = true;
        else if (w[i].text == "name" && i + 1 < w.size() && w[i + 1].quoted)
            name = w[++i].text;
        else if (w[i].text == "file" && i + 1 < w.size())
            ok = read_payload(run, step, w[++i].text, payload);
        else
            ok = false;
    }
    if (!ok)
        return run.failure.empty() ? fail(run, "usage: local TYPE [class N] [reply] [name \"TEXT\"] [file PATH]")
                                   : false;
    const std::vector<char> m =
        local_request(static_cast<int>(type), reply, payload, static_cast<int>(cls), name);

    Channels& ch = channels(run);
    if (ch.local_fd >= 0)
        ::close(ch.local_fd);
    ch.local_fd = -1;
    const std::string path = keyboard_root(run.keyboard) + "/tmp/corvix_local.sock";
    UnixAddress addr(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !addr.ok() || ::connect(fd, addr.get(), addr.size()) != 0) {
        if (fd >= 0)
            ::close(fd);
        return fail(run, "cannot connect to the keyboard's local socket " + path);
    }
    ch.local_fd = fd;
    if (!cx_client_send(fd, m.data(), m.size()))
        return fail(run, "the local request could not be sent");
    return true;
}

bool expect_local_reply(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    if (!split_within(step, w, timeout, EXPECT_TIMEOUT_MS) || w.size() < 3 || w[2].text != "reply")
        return fail(run, "usage: expect local reply ... [within MS]");
    Channels& ch = channels(run);
    std::vector<char> f;
    const bool got = read_frame(ch.local_fd, CX_LOCAL_HDR_LEN, CX_LOCAL_MAX_MSG, timeout, f);
    if (w.size() == 4 && w[3].text == "none") {
        if (got)
            return fail(run, "expected no local reply, got " + std::to_string(f.size()) + " bytes of type " +
                                 std::to_string(word_at(f, 12)));
        return true;
    }
    if (!got)
        return fail(run, "expected a local reply, none came within " + std::to_string(timeout) + " ms");
    const std::string seen = "type " + std::to_string(word_at(f, 12)) + ", result " + std::to_string(word_at(f, 20)) +
                             ", length " + std::to_string(f.size());
    for (size_t i = 3; i < w.size(); ++i) {
        long v = 0, at = 0;
        const std::string& key = w[i].text;
        if ((key == "type" || key == "result" || key == "length" || key == "list-count") && i + 1 < w.size() &&
            number(w[i + 1], -0x7fffffff, 0x7fffffff, v)) {
            ++i;
            const long have = key == "type"     ? word_at(f, 12)
                              : key == "result" ? word_at(f, 20)
                              : key == "length" ? static_cast<long>(f.size())
                                                : word_at(f, LOCAL_REPLY_LIST_COUNT_AT);
            if (have != v)
                return fail(run, "expected " + step.source + "\n  saw: " + seen +
                                     (key == "list-count" ? ", list count " + std::to_string(have) : ""));
        } else if (key == "at" && i + 2 < w.size() && number(w[i + 1], 0, CX_LOCAL_MAX_MSG, at) && w[i + 2].quoted) {
            const std::string& text = w[i + 2].text;
            i += 2;
            const std::string have = static_cast<size_t>(at) < f.size()
                                         ? std::string(f.data() + at, std::min(text.size(), f.size() - at))
                                         : std::string();
            if (have != text)
                return fail(run, "expected " + step.source + "\n  saw: \"" + have + "\" at " + std::to_string(at));
        } else {
            return fail(run, "usage: expect local reply [type N] [result N] [length N] [at OFFSET \"TEXT\"] "
                             "[list-count N] [within MS] | expect local reply none [within MS]");
        }
    }
    return true;
}

// ---- Remote channel ----------------------------------------------------------

// The port the keyboard's remote channel announced in its log.
int remote_port(const Run& run)
{
    std::smatch m;
    const std::string log = keyboard_log_since_start(run);
    if (std::regex_search(log, m, std::regex("remote channel listening on [0-9.]+:([0-9]+)")))
        return std::atoi(m[1].str().c_str());
    return kDefaultRemotePort;
}

bool step_remote_login(Run& run, const Step& step)
{
    const auto& w = step.words;
    if (w.size() != 4)
        return fail(run, "usage: remote login USER PASSWORD");
    Channels& ch = channels(run);
    if (ch.remote_fd >= 0)
        ::close(ch.remote_fd);
    ch.remote_fd = -1;
    const std::string address = keyboard_eth0_address(run.keyboard);
    if (address.empty())
        return fail(run, "the keyboard has no address on eth0");
    const int port = remote_port(run);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const int fd = lan_socket(AF_INET, SOCK_STREAM);
    if (fd < 0)
        return fail(run, "no socket on the LAN: " + bench_error());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return fail(run, "cannot connect to " + address + ":" + std::to_string(port));
    }
    bool refused = false;
    if (!cx_client_login(fd, w[2].text, w[3].text, &refused)) {
        ::close(fd);
        return fail(run, std::string("remote login as ") + w[2].text + (refused ? " refused" : " failed"));
    }
    ch.remote_fd = fd;
    return true;
}

bool remote_send(Run& run, const std::vector<char>& m)
{
    Channels& ch = channels(run);
    if (ch.remote_fd < 0)
        return fail(run, "no remote connection: use remote login first");
    if (!cx_client_send(ch.remote_fd, m.data(), m.size()))
        return fail(run, "the remote message could not be sent");
    return true;
}

bool step_remote_send(Run& run, const Step& step)
{
    const auto& w = step.words;
    long type = 0, cls = REMOTE_MSG_CLASS;
    std::string payload;
    bool ok = w.size() >= 3 && number(w[2], 0, 0x7fffffff, type);
    for (size_t i = 3; ok && i < w.size(); ++i) {
        if (w[i].text == "class" && i + 1 < w.size())
            ok = number(w[++i], -0x7fffffff, 0x7fffffff, cls);
        else if (w[i].text == "file" && i + 1 < w.size())
            ok = read_payload(run, step, w[++i].text, payload);
        else
            ok = false;
    }
    if (!ok)
        return run.failure.empty() ? fail(run, "usage: remote send TYPE [class N] [file PATH]") : false;
    return remote_send(run, remote_message(static_cast<int>(type), payload, static_cast<int>(cls)));
}

bool step_remote_segment(Run& run, const Step& step)
{
    const auto& w = step.words;
    long kind = 0, state = 0;
    std::string data;
    bool ok = w.size() >= 5 && number(w[2], -0x7fffffff, 0x7fffffff, kind) && w[3].quoted &&
              number(w[4], -0x7fffffff, 0x7fffffff, state);
    if (ok && w.size() == 7 && w[5].text == "file")
        ok = read_payload(run, step, w[6].text, data);
    else if (ok && w.size() != 5)
        ok = false;
    if (!ok)
        return run.failure.empty() ? fail(run, "usage: remote segment KIND \"NAME\" STATE [file PATH]") : false;
    return remote_send(run, update_segment(static_cast<int>(kind), w[3].text, static_cast<int>(state), data));
}

// Sends a package in segments, each acknowledged; the answer to the last
// one (the "update finished" message) is left for `expect remote reply`.
bool step_remote_upload(Run& run, const Step& step)
{
    const auto& w = step.words;
    long kind = 0, piece = 8192;
    bool ok = (w.size() == 6 || w.size() == 8) && number(w[2], -0x7fffffff, 0x7fffffff, kind) && w[3].quoted &&
              w[4].text == "package" && (w.size() == 6 || (w[6].text == "piece" && number(w[7], 1, 65536, piece)));
    std::string package;
    if (!ok)
        return fail(run, "usage: remote upload KIND \"NAME\" package DIR [piece N]");
    if (!build_package(run, step, w[5].text, package))
        return false;
    for (size_t at = 0, seg = 0;; ++seg) {
        const size_t n = std::min(static_cast<size_t>(piece), package.size() - at);
        const bool last = seg > 0 && at + n == package.size();
        const int state = seg == 0 ? SEGMENT_FIRST : last ? SEGMENT_LAST : SEGMENT_MORE;
        if (!remote_send(run, update_segment(static_cast<int>(kind), w[3].text, state, package.substr(at, n))))
            return false;
        at += n;
        if (last)
            return true;
        std::vector<char> f;
        if (!read_frame(channels(run).remote_fd, CX_REMOTE_HDR_LEN, CX_REMOTE_MAX_MSG, 5000, f))
            return fail(run, "segment " + std::to_string(seg) + " was not acknowledged");
        if (word_at(f, 16) != REMOTE_STATUS_OK)
            return fail(run, "segment " + std::to_string(seg) + " refused: status " + std::to_string(word_at(f, 16)) +
                                 " extra " + std::to_string(word_at(f, 20)));
        if (at == package.size()) // everything went in the first segment
            return remote_send(run, update_segment(static_cast<int>(kind), w[3].text, SEGMENT_LAST, ""));
    }
}

bool expect_remote_reply(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    if (!split_within(step, w, timeout, EXPECT_TIMEOUT_MS) || w.size() < 3 || w[2].text != "reply")
        return fail(run, "usage: expect remote reply ... [within MS]");
    std::vector<char> f;
    const bool got = read_frame(channels(run).remote_fd, CX_REMOTE_HDR_LEN, CX_REMOTE_MAX_MSG, timeout, f);
    const std::string seen = "type " + std::to_string(word_at(f, 12)) + ", status " + std::to_string(word_at(f, 16)) +
                             ", extra " + std::to_string(word_at(f, 20));
    if (w.size() == 4 && w[3].text == "none")
        return got ? fail(run, "expected no remote reply, got " + seen) : true;
    if (!got)
        return fail(run, "expected a remote reply, none came within " + std::to_string(timeout) + " ms");
    bool has_status = false;
    for (size_t i = 3; i < w.size(); i += 2) {
        long v = 0;
        if (i + 1 >= w.size() || !number(w[i + 1], -0x7fffffff, 0x7fffffff, v) ||
            (w[i].text != "status" && w[i].text != "extra" && w[i].text != "type"))
            return fail(run, "usage: expect remote reply status N [extra N] [type N] [within MS] | "
                             "expect remote reply none [within MS]");
        has_status = has_status || w[i].text == "status";
        const size_t at = w[i].text == "status" ? 16 : w[i].text == "extra" ? 20 : 12;
        if (word_at(f, at) != v)
            return fail(run, "expected " + step.source + "\n  saw: " + seen);
    }
    return has_status ? true : fail(run, "expect remote reply needs a status");
}

// ---- Packages in the keyboard's root -----------------------------------------

bool step_put_package(Run& run, const Step& step)
{
    const auto& w = step.words;
    if (w.size() != 3 || w[1].text.empty() || w[1].text[0] != '/' || w[1].text.find("..") != std::string::npos)
        return fail(run, "usage: put-package PATH DIR (PATH absolute, without ..)");
    std::string package;
    if (!build_package(run, step, w[2].text, package))
        return false;
    const std::string host = keyboard_root(run.keyboard) + w[1].text;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << package;
    out.close();
    return out ? true : fail(run, "cannot write " + host);
}

// The bench starts a keyboard again when it ends with the reboot status.
bool expect_reboot(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    if (!split_within(step, w, timeout, 10000) || w.size() != 2)
        return fail(run, "usage: expect reboot [within MS]");
    Channels& ch = channels(run);
    const int want = ch.reboots + 2; // the first start and one per reboot
    std::string seen;
    const bool ok = wait_until(
        timeout,
        [&](std::string& last) {
            last = std::to_string(keyboard_starts(run.keyboard)) + " starts, last exit status " +
                   std::to_string(keyboard_last_status(run.keyboard));
            return keyboard_starts(run.keyboard) >= want && keyboard_last_status(run.keyboard) == NK_REBOOT_STATUS;
        },
        seen);
    if (!ok)
        return fail(run, "expected a reboot (exit status " + std::to_string(NK_REBOOT_STATUS) + " and a new start)\n"
                         "  saw: " + seen);
    ++ch.reboots;
    return true;
}

const bool kRegistered = [] {
    scenario_register_step("local", step_local, false);
    scenario_register_step("expect local", expect_local_reply, false);
    scenario_register_step("remote", [](Run& run, const Step& step) {
        const std::string what = step.words.size() > 1 ? step.words[1].text : "";
        if (what == "login")
            return step_remote_login(run, step);
        if (what == "send")
            return step_remote_send(run, step);
        if (what == "segment")
            return step_remote_segment(run, step);
        if (what == "upload")
            return step_remote_upload(run, step);
        return fail(run, "usage: remote login|send|segment|upload ...");
    }, false);
    scenario_register_step("expect remote", expect_remote_reply, false);
    scenario_register_step("put-package", step_put_package, true);
    scenario_register_step("expect reboot", expect_reboot, false);
    return true;
}();

} // namespace
