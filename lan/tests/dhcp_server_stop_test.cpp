// Stopping a DHCP server program before the keyboard takes an address: it is
// asked to end (SIGTERM), never killed, so that it can shut down cleanly.
#include "lan/net_config.h"

#include "sim/backend/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TEST(DhcpServerStop, TheServerIsAskedToEndByName)
{
    char tmpl[] = "/tmp/nk-dhcpd-stop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    fs::create_directories(dir + "/root/sbin");
    nk_set_root((dir + "/root").c_str());
    setenv("NK_STATE", dir.c_str(), 1);

    stop_dhcp_server_program();
    std::ofstream(dir + "/root/sbin/udhcpd") << "";
    stop_dhcp_server_program();

    std::ifstream in(dir + "/programs.log");
    std::ostringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(), "terminate dhcpd\nterminate udhcpd\n");
    unsetenv("NK_STATE");
    nk_set_root("/");
    fs::remove_all(dir);
}

} // namespace
