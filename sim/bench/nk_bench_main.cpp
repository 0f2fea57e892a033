// nk-bench: starts the bench (by default one keyboard), says where its state
// and logs are, prints a summary once everything is up (the firmware's
// output only with --follow) and stops cleanly on Ctrl-C or SIGTERM.
// "nk-bench cable pull|plug [--keyboard N]" pulls or plugs a cable of a
// running bench through its socket "<state dir>/bench/control.sock"; it and
// "nk-bench request" find the running bench themselves (find_bench.h).
#include "sim/backend/control_server.h"
#include "sim/bench/bench.h"
#include "sim/bench/bench_summary.h"
#include "sim/bench/cameras.h"
#include "sim/bench/control_client.h"
#include "sim/bench/find_bench.h"
#include "sim/panel/panel_bench.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_stop{0};

void on_stop_signal(int sig) { g_stop = sig; }

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: nk-bench [--keyboards N] [--state-dir DIR] [--keep-state] [--dhcp]\n"
                 "                [--firmware PATH] [--image DIR] [--lan-address ADDR/PREFIX]\n"
                 "                [--follow]  (the firmware's output on the terminal too)\n"
                 "                [--panel-port PORT]  (web panel on 127.0.0.1, default 8700, 0: none)\n"
                 "                [--camera NAME=ADDR:PORT[,OPTION...]]...  (simulated cameras, docs/camera.md)\n"
                 "       nk-bench cable pull|plug [--keyboard N] [--state-dir DIR]\n"
                 "       nk-bench request LINE... [--keyboard N] [--state-dir DIR]\n"
                 "  (without --state-dir these two find the running bench of this checkout)\n");
}

bool parse_int(const char* text, int* value)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 100000)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// The bench's own control socket: "cable N up|down", "keyboards".
std::string on_cable(const std::vector<std::string>& words)
{
    int n = 0;
    if (words.size() != 3 || !parse_int(words[1].c_str(), &n) ||
        (words[2] != "plug" && words[2] != "pull"))
        return control_error("usage: cable N plug|pull");
    if (!cable(n, words[2] == "plug"))
        return control_error(bench_error());
    return control_ok("\"plugged\":" + std::string(cable_plugged(n) ? "true" : "false"));
}

std::string on_keyboards(const std::vector<std::string>&)
{
    std::string list;
    for (int i = 1; i <= bench_keyboard_count(); ++i) {
        if (!list.empty())
            list += ",";
        list += "{\"state_dir\":" + control_json_string(keyboard_state_dir(i)) +
                ",\"pid\":" + std::to_string(keyboard_pid(i)) +
                ",\"starts\":" + std::to_string(keyboard_starts(i)) +
                ",\"plugged\":" + (cable_plugged(i) ? "true" : "false") + "}";
    }
    return control_ok("\"keyboards\":[" + list + "]");
}

// Prints what was appended to each log since the last call.
void follow_logs(std::vector<long>& offsets, bool prefix)
{
    for (int i = 1; i <= static_cast<int>(offsets.size()); ++i) {
        FILE* f = std::fopen(keyboard_log_path(i).c_str(), "r");
        if (f == nullptr)
            continue;
        long& offset = offsets[static_cast<size_t>(i - 1)];
        std::fseek(f, 0, SEEK_END);
        if (std::ftell(f) < offset)
            offset = 0;
        std::fseek(f, offset, SEEK_SET);
        char line[4096];
        while (std::fgets(line, sizeof(line), f) != nullptr) {
            const size_t len = std::strlen(line);
            if (len == 0 || (line[len - 1] != '\n' && len + 1 < sizeof(line)))
                break;  // a partial line: printed once it is complete
            offset += static_cast<long>(len);
            if (prefix)
                std::printf("[kb%d] %s", i, line);
            else
                std::fputs(line, stdout);
        }
        std::fclose(f);
    }
    std::fflush(stdout);
}

// The state directory of the running bench the side tools talk to: the one
// given, or the one they find. Empty (after saying why) when there is none.
std::string running_bench(const std::string& given)
{
    if (!given.empty()) {
        if (bench_state_running(given))
            return given;
        std::fprintf(stderr,
                     "nk-bench: no bench is running with state directory %s.\n"
                     "Start one (make sim, or nk-bench --state-dir %s), or pass the --state-dir of the running one.\n",
                     given.c_str(), given.c_str());
        return std::string();
    }
    const BenchSearch search = find_running_bench(bench_record_dir());
    if (!search.found.empty())
        return search.found;
    std::fprintf(stderr, "nk-bench: found no running bench; looked in:\n");
    for (const std::string& dir : search.looked)
        std::fprintf(stderr, "  %s\n", dir.c_str());
    std::fprintf(stderr,
                 "Start one with make sim (or nk-bench), or pass --state-dir DIR with the state directory\n"
                 "of the running bench (it prints it: \"nk-bench: state directory DIR\").\n");
    return std::string();
}

// Waits (up to kAddressWait) for every keyboard to have its address, then
// prints the summary. The logs are followed meanwhile when asked for.
constexpr auto kAddressWait = std::chrono::seconds(30);

void print_summary_when_up(std::vector<long>& offsets, bool follow, bool panel)
{
    BenchSummary summary;
    summary.following = follow;
    summary.panel_url = panel ? panel_url() : std::string();
    for (int i = 1; i <= bench_keyboard_count(); ++i)
        summary.keyboards.push_back({i, std::string(), keyboard_log_path(i)});
    const auto deadline = std::chrono::steady_clock::now() + kAddressWait;
    bool told = false;
    for (;;) {
        bool all = true;
        for (BenchSummaryKeyboard& k : summary.keyboards) {
            if (k.address.empty())
                k.address = keyboard_address(k.number);
            all = all && !k.address.empty();
        }
        if (all || g_stop != 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        if (!told && !follow)
            std::printf("nk-bench: waiting for the keyboards to take their addresses...\n");
        told = true;
        if (follow)
            follow_logs(offsets, offsets.size() > 1);
        usleep(200 * 1000);
    }
    if (g_stop != 0)
        return;
    summary.cameras = camera_infos();
    std::fputs(("\n" + bench_summary_text(summary) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int client_main(const std::string& state_dir, const std::string& line)
{
    const std::string reply = control_request(state_dir, line, 5000);
    std::printf("%s\n", reply.c_str());
    return reply.compare(0, 10, "{\"ok\":true") == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    BenchOptions options;
    std::string command;
    std::vector<std::string> words;
    int keyboard = 1;
    bool follow = false;
    int panel_port = 8700;
    std::vector<std::string> cameras;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool has_value = a + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--keyboards" && has_value) {
            if (!parse_int(argv[++a], &options.keyboards) || options.keyboards < 1) {
                std::fprintf(stderr, "nk-bench: --keyboards wants a number from 1\n");
                return 2;
            }
        } else if (arg == "--keyboard" && has_value) {
            if (!parse_int(argv[++a], &keyboard) || keyboard < 1) {
                std::fprintf(stderr, "nk-bench: --keyboard wants a number from 1\n");
                return 2;
            }
        } else if (arg == "--state-dir" && has_value) {
            options.state_dir = argv[++a];
        } else if (arg == "--firmware" && has_value) {
            options.firmware = argv[++a];
        } else if (arg == "--image" && has_value) {
            options.image_dir = argv[++a];
        } else if (arg == "--lan-address" && has_value) {
            options.lan_address = argv[++a];
        } else if (arg == "--dhcp") {
            options.dhcp_server = true;
        } else if (arg == "--keep-state") {
            options.keep_state = true;
        } else if (arg == "--panel-port" && has_value) {
            if (!parse_int(argv[++a], &panel_port) || panel_port > 65535) {
                std::fprintf(stderr, "nk-bench: --panel-port wants a port number (0: no panel)\n");
                return 2;
            }
        } else if (arg == "--camera" && has_value) {
            cameras.push_back(argv[++a]);
        } else if (arg == "--follow") {
            follow = true;
        } else if (arg == "--quiet") {
            follow = false;  // the default now; kept for scripts that ask for it
        } else if (command.empty() && (arg == "cable" || arg == "request")) {
            command = arg;
        } else if (!command.empty() && arg.compare(0, 2, "--") != 0) {
            words.push_back(arg);
        } else {
            std::fprintf(stderr, "nk-bench: unknown argument %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (command == "cable" && (words.size() != 1 || (words[0] != "pull" && words[0] != "plug"))) {
        usage(stderr);
        return 2;
    }
    if (command == "request" && words.empty()) {
        usage(stderr);
        return 2;
    }
    if (!command.empty()) {
        const std::string bench = running_bench(options.state_dir);
        if (bench.empty())
            return 1;
        const std::string kb_dir = bench + "/kb" + std::to_string(keyboard);
        if (!std::filesystem::exists(kb_dir)) {
            std::fprintf(stderr, "nk-bench: the bench in %s has no keyboard %d\n", bench.c_str(), keyboard);
            return 1;
        }
        if (command == "cable")
            return client_main(bench + "/bench", "cable " + std::to_string(keyboard) + " " + words[0]);
        std::string line;
        for (const std::string& w : words)
            line += (line.empty() ? "" : " ") + w;
        return client_main(kb_dir, line);
    }

    // The first Ctrl-C stops the bench in order; a second one ends it at
    // once (its children die with it).
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!bench_start(options)) {
        std::fprintf(stderr, "nk-bench: %s\n", bench_error().c_str());
        return 1;
    }
    for (const std::string& text : cameras) {
        // NAME=ADDR:PORT[,OPTION...]
        const size_t eq = text.find('='), colon = text.find(':', eq == std::string::npos ? 0 : eq);
        std::vector<std::string> parts;
        size_t start = colon == std::string::npos ? text.size() : colon + 1;
        for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
            parts.push_back(text.substr(start, comma - start));
        parts.push_back(text.substr(start));
        int port = 0;
        if (eq == std::string::npos || colon == std::string::npos || !parse_int(parts[0].c_str(), &port) ||
            !camera_add(text.substr(0, eq), text.substr(eq + 1, colon - eq - 1), port,
                        std::vector<std::string>(parts.begin() + 1, parts.end())))
            std::fprintf(stderr, "nk-bench: camera %s: %s\n", text.c_str(),
                         eq == std::string::npos || colon == std::string::npos ? "want NAME=ADDR:PORT"
                                                                               : bench_error().c_str());
        else
            std::printf("nk-bench: camera %s, log %s\n", text.c_str(),
                        camera_log_path(text.substr(0, eq)).c_str());
    }
    control_register("cable", on_cable);
    control_register("keyboards", on_keyboards);
    const std::string bench_dir = bench_state_dir() + "/bench";
    if (mkdir(bench_dir.c_str(), 0755) != 0 && errno != EEXIST)
        std::fprintf(stderr, "nk-bench: cannot make %s\n", bench_dir.c_str());
    if (!control_server_start(bench_dir + "/control.sock"))
        std::fprintf(stderr, "nk-bench: no bench control socket: %s\n", std::strerror(errno));

    std::printf("nk-bench: state directory %s\n", bench_state_dir().c_str());
    for (int i = 1; i <= bench_keyboard_count(); ++i)
        std::printf("nk-bench: keyboard %d: root %s, log %s, control %s/control.sock\n", i,
                    keyboard_root(i).c_str(), keyboard_log_path(i).c_str(),
                    keyboard_state_dir(i).c_str());
    std::printf("nk-bench: LAN bridge br0 at %s\n",
                options.lan_address.empty() ? "(no address)" : options.lan_address.c_str());

    if (panel_port > 0) {
        if (panel_start_on_bench(panel_port))
            std::printf("nk-bench: panel %s\n", panel_url().c_str());
        else
            std::fprintf(stderr, "nk-bench: no panel: %s\n", panel_error().c_str());
    }

    bench_record_running(bench_record_dir(), bench_state_dir());

    std::vector<long> offsets(static_cast<size_t>(bench_keyboard_count()), 0);
    print_summary_when_up(offsets, follow, panel_port > 0 && panel_running());
    while (g_stop == 0) {
        if (follow)
            follow_logs(offsets, offsets.size() > 1);
        usleep(100 * 1000);
    }
    std::printf("nk-bench: stopping (signal %d)\n", g_stop.load());
    bench_forget_running();
    panel_stop();
    bench_stop();
    if (follow)
        follow_logs(offsets, offsets.size() > 1);
    std::printf("nk-bench: stopped\n");
    return 0;
}
