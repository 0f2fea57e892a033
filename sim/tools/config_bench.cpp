// nk-config-bench: how many files one save of each group replaces and how
// long it takes, against writing the same keys one at a time.
//
//   nk-config-bench [--rounds N] [--dir DIR]
//
// DIR (default: a fresh directory under /tmp) is used as the device root;
// the settings files are created there from their defaults.
#include "config/file_replace.h"
#include "config/kvfile.h"
#include "config/netcfg.h"
#include "config/sysconfig.h"
#include "sim/backend/test_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Single {
    const char* path;
    const char* key;
};

// The keys of each group, in the order a save writes them.
const std::vector<Single> kGroup0 = {{"/mnt/mtd/equinfo_conf", "serverName"}, {"/mnt/mtd/equinfo_conf", "camDesc"}};
const std::vector<Single> kGroup1 = {
    {"/mnt/mtd/net_conf", "conn_mod"},       {"/mnt/mtd/net_conf", "web_port"},
    {"/mnt/mtd/net_conf", "video_port"},     {"/mnt/mtd/net_conf", "mobi_port"},
    {"/mnt/mtd/net_conf", "rtsp_port"},      {"/mnt/mtd/net_conf", "dns0"},
    {"/mnt/mtd/net_conf", "dns1"},           {"/mnt/mtd/net_conf", "ddns_enable"},
    {"/mnt/mtd/mddns", "byMACAddr"},         {"/mnt/mtd/net_conf", "ddnsaddress"},
    {"/mnt/mtd/net_conf", "ddnsUser"},       {"/mnt/mtd/net_conf", "ddnsPassword"},
    {"/mnt/mtd/mddns", "mddnsaddress"},      {"/mnt/mtd/mddns", "mddnsUser"},
    {"/mnt/mtd/mddns", "mddnsPassword"},     {"/mnt/mtd/net_conf", "ddns_service"},
    {"/mnt/mtd/net_conf", "ipcamIP"},        {"/mnt/mtd/net_conf", "ipcamIPMask"},
    {"/mnt/mtd/net_conf", "ipcamGatewayIP"}, {"/mnt/mtd/net_conf", "dwPPPOE"},
    {"/mnt/mtd/net_conf", "sPPPoEUser"},     {"/mnt/mtd/net_conf", "sPPPoEPassword"},
    {"/mnt/mtd/net_conf", "sPPPoEIP"}};
const std::vector<Single> kGroup18 = {
    {"/mnt/mtd/netkeyboard_conf", "Language"},          {"/mnt/mtd/netkeyboard_conf", "NetMode"},
    {"/mnt/mtd/netkeyboard_conf", "SpeedGrade"},        {"/mnt/mtd/netkeyboard_conf", "CurrentDeviceIP"},
    {"/mnt/mtd/netkeyboard_conf", "CurrentDevicePort"}, {"/mnt/mtd/netkeyboard_conf", "CurrentDeviceName"},
    {"/mnt/mtd/netkeyboard_conf", "CurrentDevicePswd"}, {"/mnt/mtd/netkeyboard_conf", "Buzzer"}};

double micros_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

struct Stats {
    double median = 0, max = 0;
};

Stats stats(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.back()};
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 100;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    bool own_dir = dir.empty();
    if (own_dir) {
        char pattern[] = "/tmp/nk-config-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    std::filesystem::create_directories(dir + "/mnt/mtd");
    std::filesystem::create_directories(dir + "/etc");
    if (!std::filesystem::exists(dir + "/etc/factory_defaults"))
        std::ofstream(dir + "/etc/factory_defaults") << "sPPPoEPassword 846\nddnsaddress ddns.example.net\n"
                                                        "ddnsUser user\nddnsPassword 846\nmddnsaddress "
                                                        "mddns.example.net\nmddnsPassword 846\n"
                                                        "CurrentDevicePswd 846\nadminPassword admin\n";
    nk_set_root(dir.c_str());

    // The load's own prints are not part of the measurement.
    std::fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    Tavrel_config();
    g_netcfg.conn_mod = 0;  // static address: the largest network group

    struct Row {
        int selector;
        const std::vector<Single>* keys;
        double files = 0;
        Stats grouped, single;
        double single_files = 0;
    };
    static const std::vector<Single> none;
    std::vector<Row> rows = {{0, &kGroup0}, {1, &kGroup1}, {18, &kGroup18}, {5, &none}};
    for (Row& row : rows) {
        std::vector<double> grouped, single;
        uint64_t before = file_replacements();
        for (int r = 0; r < rounds; ++r) {
            auto t = std::chrono::steady_clock::now();
            save_config_tofile(row.selector);
            grouped.push_back(micros_since(t));
        }
        row.files = double(file_replacements() - before) / rounds;
        before = file_replacements();
        for (int r = 0; r < rounds; ++r) {
            auto t = std::chrono::steady_clock::now();
            for (const Single& s : *row.keys)
                setvar_to_file(s.path, s.key, "1");
            single.push_back(micros_since(t));
        }
        row.single_files = double(file_replacements() - before) / rounds;
        row.grouped = stats(grouped);
        row.single = stats(single);
    }
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);

    std::printf("one save of each group, %d rounds, root %s\n", rounds, dir.c_str());
    std::printf("selector  files replaced  median us   max us  | one write per key: files  median us   max us\n");
    for (const Row& row : rows)
        std::printf("%8d  %14.0f  %9.0f  %7.0f  | %24.0f  %9.0f  %7.0f\n", row.selector, row.files, row.grouped.median,
                    row.grouped.max, row.single_files, row.single.median, row.single.max);

    if (own_dir)
        std::filesystem::remove_all(dir);
    return 0;
}
