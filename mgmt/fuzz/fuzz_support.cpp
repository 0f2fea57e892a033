#include "mgmt/fuzz/fuzz_support.h"

#include "app/process.h"
#include "sim/backend/test_root.h"
#include "ui/ui_state.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// The fuzz targets' own rsleep: no pause, and a discovery asked for by the
// local control service is answered at once, as the text-entry timer would.
void rsleep(long)
{
    if (SearchOnvifFlag.load() == 1) {
        SearchOnvifFlag = 0;
        SearchOnvifResult = 1;
    }
}

const std::string& fuzz_root()
{
    static const std::string root = [] {
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/nk-mgmt-fuzz-XXXXXX";
        if (::mkdtemp(&tmpl[0]) == nullptr)
            std::abort();
        for (const char* d : {"/tmp", "/etc", "/mnt/mtd", "/web/html"})
            fs::create_directories(tmpl + d);
        std::ofstream(tmpl + "/etc/factory_defaults") << "adminPassword admin\nCurrentDevicePswd 846\n";
        ::setenv("CORVIX_REMOTE_PORT", "off", 1);
        nk_set_root(tmpl.c_str());
        return tmpl;
    }();
    return root;
}

FuzzClient& fuzz_client()
{
    static FuzzClient c = [] {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            std::abort();
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        // Descriptor 0 or less is "no client" to the keyboard.
        return FuzzClient{sv[0] > 0 ? sv[0] : ::dup(sv[0]), sv[1]};
    }();
    return c;
}

void fuzz_drain()
{
    char buf[65536];
    while (::read(fuzz_client().client_end, buf, sizeof buf) > 0) {
    }
}

void fuzz_clear_update_tree()
{
    std::error_code ec;
    fs::remove_all(fuzz_root() + "/mnt/mtd/update", ec);
    for (const auto& e : fs::directory_iterator(fuzz_root() + "/tmp", ec))
        fs::remove_all(e.path(), ec);
}
