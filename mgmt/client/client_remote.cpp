// corvix-client remote: restart, factory reset and update over the remote
// channel, after the login exchange.
#include "mgmt/client/client_cli.h"
#include "mgmt/client/progress_bar.h"
#include "mgmt/client/remote_client.h"
#include "mgmt/update_package.h"
#include "platform/corvix/client.h"
#include "platform/corvix/unique_fd.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The password: CORVIX_PASSWORD, or one line of standard input (asked for
// without echo on a terminal). Never a command-line word.
std::string read_password()
{
    if (const char* env = std::getenv("CORVIX_PASSWORD"))
        return env;
    std::string password;
    termios saved{};
    const bool tty = ::isatty(0) == 1 && ::tcgetattr(0, &saved) == 0;
    if (tty) {
        std::fprintf(stderr, "password: ");
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
    }
    std::getline(std::cin, password);
    if (tty) {
        ::tcsetattr(0, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    return password;
}

int exit_for(const char* what, int type, const RemoteAnswer& a, bool installed_reply = false)
{
    const std::string words = remote_answer_text(type, a, installed_reply);
    if (a.status < 0) {
        std::printf("%s: %s\n", what, words.c_str());
        return CLI_ERROR;
    }
    std::printf("%s: %s (status %d extra %d)\n", what, words.c_str(), a.status, a.extra);
    return a.ok() ? CLI_DONE : CLI_REFUSED;
}

bool kind_of(const std::string& word, int* kind)
{
    if (word == "system" || word == "webui") {
        *kind = word == "system" ? UPDATE_KIND_SYSTEM : UPDATE_KIND_WEBUI;
        return true;
    }
    char* end = nullptr;
    const long k = std::strtol(word.c_str(), &end, 10);
    *kind = static_cast<int>(k);
    return !word.empty() && *end == '\0' && k >= 0 && k <= 1000;
}

int upload(int fd, int kind, const std::string& path, bool force)
{
    std::string data;
    if (!cli_load_package(path, force, &data))
        return CLI_ERROR;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!package_name_ok(name) || name.size() >= sizeof(UpdateSegment::name)) {
        std::fprintf(stderr, "corvix-client: \"%s\" is no plain file name of at most 63 bytes\n", name.c_str());
        return CLI_ERROR;
    }
    ProgressBar bar;
    progress_begin(&bar, stderr, "upload");
    const auto start = Clock::now();
    auto sent_at = start;
    const UploadOutcome out = remote_upload(fd, kind, name, std::vector<char>(data.begin(), data.end()),
                                            [&](size_t sent, size_t total) {
                                                progress_show(&bar, sent, total);
                                                if (sent < total)
                                                    return;
                                                sent_at = Clock::now();
                                                std::fprintf(bar.out, bar.in_place ? "  installing..." : "installing...\n");
                                            });
    progress_end(&bar);
    const int rc = exit_for("update", MSG_REMOTECLI_UPDATE, out.answer, out.installed_reply);
    if (out.installed_reply && out.answer.status >= 0)
        std::printf("%zu bytes sent in %.2f s, installed %.2f s later\n", data.size(), seconds(sent_at - start),
                    seconds(Clock::now() - sent_at));
    return rc;
}

} // namespace

int remote_command_line(const std::vector<std::string>& args)
{
    if (args.size() < 4) {
        cli_usage();
        return CLI_ERROR;
    }
    const std::string& cmd = args[3];
    const bool bare = (cmd == "restart" || cmd == "default") && args.size() == 4;
    const bool update = cmd == "update" && (args.size() == 6 || (args.size() == 7 && args[6] == "--force"));
    int kind = 0;
    if ((!bare && !update) || (update && !kind_of(args[4], &kind))) {
        cli_usage();
        return CLI_ERROR;
    }
    std::string password = read_password();
    bool refused = false;
    UniqueFd fd(cx_client_remote_login(args[0].c_str(), std::atoi(args[1].c_str()), args[2], password, &refused));
    std::fill(password.begin(), password.end(), '\0');
    if (!fd.valid()) {
        std::printf("login: %s\n", refused ? "refused" : "failed (no remote channel at that address and port)");
        return refused ? CLI_REFUSED : CLI_ERROR;
    }
    if (update)
        return upload(fd.get(), kind, args[5], args.size() == 7);
    const int type = cmd == "restart" ? MSG_REMOTECLI_RESTART : MSG_REMOTECLI_DEFAULT;
    return exit_for(cmd.c_str(), type, remote_command(fd.get(), type));
}
