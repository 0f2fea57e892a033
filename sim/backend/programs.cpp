// Bench backend: programs run by name are recorded, not run. The record is a
// line per call in $NK_STATE/programs.log (the keyboard's state directory),
// which tests read. A reboot ends the process with NK_REBOOT_STATUS; the
// bench then starts the keyboard again on the same root.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void record(const std::string& line)
{
    const char* state = std::getenv("NK_STATE");
    if (state == nullptr || state[0] == '\0')
        return;
    const std::string path = std::string(state) + "/programs.log";
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

} // namespace

int prog_stop(const char* name)
{
    record(std::string("stop ") + name);
    return 0;
}

int prog_terminate(const char* name)
{
    record(std::string("terminate ") + name);
    return 0;
}

int prog_start(const char* const argv[])
{
    std::string line = "start";
    for (int i = 0; argv[i] != nullptr; ++i)
        line += std::string(" ") + argv[i];
    record(line);
    return 0;
}

void prog_reboot()
{
    record("reboot");
    std::fflush(nullptr);
    _exit(NK_REBOOT_STATUS);
}
