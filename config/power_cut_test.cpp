// Saving is cut off at random moments (SIGKILL of a process that saves in a
// loop): every settings file is left whole, with either the values of the
// save before or those of the save under way.
#include "config/sysconfig.h"

#include "config/equinfo.h"
#include "config/netcfg.h"
#include "config/system_para.h"
#include "config/test_support.h"
#include "lan/net_status.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

using settings_test::TempRoot;

namespace {

const char* const kFiles[] = {"/mnt/mtd/equinfo_conf", "/mnt/mtd/net_conf", "/mnt/mtd/mddns",
                              "/mnt/mtd/netkeyboard_conf"};

template <size_t N, typename... Args>
void put(char (&field)[N], const char* format, Args... args)
{
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    const size_t n = strnlen(text, N - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// Two complete sets of values, 0 and 1, that differ in every saved field.
void apply_set(int k)
{
    const char c = static_cast<char>('A' + k);
    put(g_equinfo.serverName, "Name%c", c);
    put(g_equinfo.camDesc, "Desc %c", c);
    NetConfig& n = g_netcfg;
    n.conn_mod = 0;
    n.web_port = 1000 + k;
    n.video_port = 2000 + k;
    n.mobi_port = 3000 + k;
    n.rtsp_port = 4000 + k;
    put(n.ipcamIP, "10.0.0.%d", 1 + k);
    put(n.ipcamIPMask, "255.255.%d.0", 254 + k);
    put(n.ipcamGatewayIP, "10.0.%d.1", k);
    put(n.dns0, "10.9.0.%d", k);
    n.dwPPPOE = static_cast<uint8_t>(k);
    put(n.sPPPoEUser, "pu%c", c);
    put(n.sPPPoEPassword, "pp%c", c);
    put(n.sPPPoEIP, "10.8.0.%d", k);
    n.ddns_enable = static_cast<uint8_t>(k);
    put(n.ddnsaddress, "host%c.example.net", c);
    put(n.ddnsUser, "du%c", c);
    put(n.ddnsPassword, "dp%c", c);
    n.ddns_service = static_cast<uint8_t>(2 + k);
    put(n.byMACAddr, "00:84:00:00:00:0%d", k);
    put(n.mddnsaddress, "m%c.example.net", c);
    put(n.mddnsUser, "mu%c", c);
    put(n.mddnsPassword, "mp%c", c);
    SystemPara.Language = k;
    SystemPara.NetMode = k;
    SystemPara.Buzzer = k;
    SystemPara.SpeedGrade = k == 0 ? 0.1f : 0.02f;
    put(OnvifServerPara.address, "10.1.0.%d", k);
    OnvifServerPara.port = 8000 + k;
    put(OnvifServerPara.user, "op%c", c);
    put(OnvifServerPara.password, "cp%c", c);
}

void save_all()
{
    save_config_tofile(0);
    save_config_tofile(1);
    save_config_tofile(18);
}

TEST(SettingsPowerCut, EveryFileIsTheOldOrTheNewOne)
{
    TempRoot root;
    g_cur_adapter_type = 0;
    Tavrel_config();
    std::string snapshot[2][4];
    for (int k = 0; k < 2; ++k) {
        apply_set(k);
        save_all();
        for (int f = 0; f < 4; ++f)
            snapshot[k][f] = root.read(kFiles[f]);
    }
    for (int f = 0; f < 4; ++f)
        ASSERT_NE(snapshot[0][f], snapshot[1][f]) << kFiles[f];

    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> delay_us(0, 8000);
    int kills = 0;
    for (int round = 0; round < 200; ++round) {
        std::fflush(stdout);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            for (int k = round & 1;; k ^= 1) {
                apply_set(k);
                save_all();
            }
        }
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++kills;
        for (int f = 0; f < 4; ++f) {
            const std::string now = root.read(kFiles[f]);
            ASSERT_TRUE(now == snapshot[0][f] || now == snapshot[1][f])
                << "round " << round << ": " << kFiles[f] << " holds\n" << now;
        }
    }
    EXPECT_EQ(200, kills);
    int left_over = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.host("/mnt/mtd")))
        if (entry.path().filename().string()[0] == '.')
            ++left_over;
    std::printf("200 kills, %d interrupted replacements left a temporary file\n", left_over);
}

} // namespace
