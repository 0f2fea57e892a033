// corvix-client: a keyboard's management channels from the shell, for
// people: show and change the network settings, the web users and the
// camera lists, run a discovery, reboot, reset and update the keyboard
// through its local control server; restart, reset and update it over the
// remote channel. docs/corvix.md lists the sub-commands.
#include "mgmt/client/client_cli.h"
#include "mgmt/client/package_report.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

void cli_usage()
{
    std::fprintf(stderr,
                 "usage: corvix-client local [--root DIR] COMMAND ...   (the keyboard under DIR, default $NK_ROOT or /)\n"
                 "         network                           show the network record\n"
                 "         static ADDR MASK [GATEWAY [DNS]] [OPTIONS]  use a static address\n"
                 "         dhcp [OPTIONS]                    use DHCP\n"
                 "           OPTIONS: --dns ADDR --mac MAC --web-port N --video-port N --onvif-port N --rtsp-port N\n"
                 "           (what is not given keeps the keyboard's current value)\n"
                 "         mac MAC                           the MAC address for the next start\n"
                 "         users FILE                        replace the web users (lines NAME:PASSWORD:LEVEL; - for stdin)\n"
                 "         saved [--out FILE]                the saved cameras (--out: their entries into FILE)\n"
                 "         found [--out FILE]                the cameras the last discovery found\n"
                 "         save-cameras FILE                 replace the saved cameras (lines ADDR:PORT:USER:PASSWORD[:NUMBER])\n"
                 "         search                            run a discovery and show what it found\n"
                 "         reboot | reset                    reboot now | factory reset at the next start\n"
                 "         update system|webui FILE [--force]  copy FILE into the keyboard's /tmp and install it\n"
                 "         hello NAME [VALUE1 VALUE2]        name this client in the server record\n"
                 "         rtt [COUNT]                       time COUNT network record requests (default 1000)\n"
                 "         TYPE [PAYLOAD_FILE]               any message type, the reply's header printed\n"
                 "       corvix-client remote ADDR PORT USER restart | default\n"
                 "       corvix-client remote ADDR PORT USER update system|webui|KIND FILE [--force]\n"
                 "The remote password comes from CORVIX_PASSWORD or standard input (asked for on a terminal).\n");
}

bool cli_read_file(const std::string& path, std::string* out)
{
    if (path == "-") {
        out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool cli_load_package(const std::string& path, bool force, std::string* data)
{
    if (!cli_read_file(path, data)) {
        std::fprintf(stderr, "corvix-client: cannot read %s\n", path.c_str());
        return false;
    }
    if (force)
        return true;
    const PackageReport r = package_report(std::vector<char>(data->begin(), data->end()), false);
    if (r.sound)
        return true;
    std::fprintf(stderr, "corvix-client: %s is not a package the keyboard installs whole (--force sends it anyway):\n%s",
                 path.c_str(), r.text.c_str());
    return false;
}

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1 + (argc > 1 ? 1 : 0), argv + argc);
    const std::string channel = argc > 1 ? argv[1] : "";
    if (channel == "local")
        return local_command(args);
    if (channel == "remote")
        return remote_command_line(args);
    cli_usage();
    return CLI_ERROR;
}
