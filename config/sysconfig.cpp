// The system configuration: load at start, save by group.
#include "config/sysconfig.h"

#include "config/accounts.h"
#include "config/equinfo.h"
#include "config/file_replace.h"
#include "config/kvfile.h"
#include "config/netcfg.h"
#include "config/saving.h"
#include "config/system_para.h"
#include "lan/net_status.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kEquinfo = "/mnt/mtd/equinfo_conf";
constexpr const char* kNetConf = "/mnt/mtd/net_conf";
constexpr const char* kMddns = "/mnt/mtd/mddns";
constexpr const char* kKeyboard = "/mnt/mtd/netkeyboard_conf";

// The firmware's version numbers and brand word.
constexpr int kVersion[4] = {1, 0, 0, 7};
constexpr const char* kBrand = "Zemrak";
constexpr const char* kServerName = "Q700-A";

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

template <size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Copies a text into a field, cut to the field and NUL-terminated.
template <size_t N>
void set_text(char (&field)[N], const char* value)
{
    const size_t n = strnlen(value, N - 1);
    std::memcpy(field, value, n);
    field[n] = '\0';
}

// Numeric values: a key without a value keeps the field as it is. The text
// is read as 64 bits on every target: `long` has 32 bits on the device, and
// the u32 ports must keep values above 2^31 - 1.
long long read_number(const char* path, const char* key, long long current)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld", current);
    getvar_from_file(path, key, buf);
    return std::strtoll(buf, nullptr, 10);
}

template <typename T>
void read_field(const char* path, const char* key, T& field)
{
    field = static_cast<T>(read_number(path, key, static_cast<long long>(field)));
}

void read_field(const char* path, const char* key, std::atomic<int32_t>& field)
{
    field = static_cast<int32_t>(read_number(path, key, field.load()));
}

KeyValue number(const char* key, long long value) { return {key, std::to_string(value)}; }

} // namespace

int get_versionofclient(char* destination, size_t size)
{
    File f(std::fopen(nk_path("/web/html/version_conf").c_str(), "rb"));
    if (!f) {
        std::printf("::open /web/html/version_conf failed\n");
        std::snprintf(destination, size, "%s", "00000000");
        return -1;
    }
    char line[32] = {};
    if (std::fgets(line, sizeof line, f.get()) == nullptr)
        line[0] = '\0';
    const char* start = line;
    while (*start == ' ' || *start == '\t')
        ++start;
    size_t length = std::strcspn(start, " \t\r\n");
    std::snprintf(destination, size, "%.*s", static_cast<int>(length), start);
    return 0;
}

int Tavrel_config()
{
    std::printf("%s...\n", "Tavrel_config");
    char web_version[32] = {};
    get_versionofclient(web_version);

    getvar_from_file(kEquinfo, "hardwareVersion", g_equinfo.hardwareVersion);
    char software[96];
    std::snprintf(software, sizeof software, "s%d.%d.%d.%d%s_%s", kVersion[0], kVersion[1], kVersion[2], kVersion[3],
                  kBrand, web_version);
    set_text(g_equinfo.softwareVersion, software);  // cut to the field
    set_text(g_equinfo.serverName, kServerName);
    std::printf("::get Pre version=[%s] get pro version=[%s]\n", "", g_equinfo.softwareVersion);
    std::printf("[1]strversion=(%s) g_equinfo.softwareVersion=(%s) g_equinfo.hardwareVersion=(%s)\n", web_version,
                g_equinfo.softwareVersion, g_equinfo.hardwareVersion);

    setvars_to_file(kEquinfo, {{"softwareVersion", text(g_equinfo.softwareVersion)},
                               {"hardwareVersion", text(g_equinfo.hardwareVersion)},
                               {"serverName", text(g_equinfo.serverName)}});

    char fversion[64];
    std::snprintf(fversion, sizeof fversion, "%d.%d.%d.%d%s\n", kVersion[0], kVersion[1], kVersion[2], kVersion[3],
                  kBrand);
    if (replace_file(nk_path("/mnt/mtd/fversion"), fversion, false) != ReplaceResult::ok)
        std::printf("/mnt/mtd/fversion write failed...\n");

    getvar_from_file(kEquinfo, "sSerialNumber", g_equinfo.sSerialNumber);
    getvar_from_file(kEquinfo, "serverName", g_equinfo.serverName);
    getvar_from_file(kEquinfo, "camDesc", g_equinfo.camDesc);
    getvar_from_file(kEquinfo, "serverIP", g_equinfo.serverIP);
    std::printf("Get g_equinfo.camDesc=%s++++++++++++++++++++++++++++++++++++++++++++\n", g_equinfo.camDesc);

    NetConfig& n = g_netcfg;
    read_field(kNetConf, "conn_mod", n.conn_mod);
    getvar_from_file(kNetConf, "ipcamIP", n.ipcamIP);
    getvar_from_file(kNetConf, "ipcamIPMask", n.ipcamIPMask);
    getvar_from_file(kNetConf, "ipcamGatewayIP", n.ipcamGatewayIP);
    getvar_from_file(kNetConf, "dns0", n.dns0);
    getvar_from_file(kNetConf, "dns1", n.dns1);
    getvar_from_file(kMddns, "byMACAddr", n.byMACAddr);
    read_field(kNetConf, "dwPPPOE", n.dwPPPOE);
    getvar_from_file(kNetConf, "sPPPoEUser", n.sPPPoEUser);
    getvar_from_file(kNetConf, "sPPPoEPassword", n.sPPPoEPassword);
    getvar_from_file(kNetConf, "sPPPoEIP", n.sPPPoEIP);
    read_field(kNetConf, "web_port", n.web_port);
    read_field(kNetConf, "video_port", n.video_port);
    read_field(kNetConf, "mobi_port", n.mobi_port);
    read_field(kNetConf, "rtsp_port", n.rtsp_port);
    read_field(kNetConf, "ddns_enable", n.ddns_enable);
    getvar_from_file(kNetConf, "ddnsaddress", n.ddnsaddress);
    getvar_from_file(kNetConf, "ddnsUser", n.ddnsUser);
    getvar_from_file(kNetConf, "ddnsPassword", n.ddnsPassword);
    getvar_from_file(kMddns, "mddnsaddress", n.mddnsaddress);
    getvar_from_file(kMddns, "mddnsUser", n.mddnsUser);
    getvar_from_file(kMddns, "mddnsPassword", n.mddnsPassword);
    read_field(kNetConf, "ddns_service", n.ddns_service);

    g_netcfg_bak = g_netcfg;

    static AccountTable accounts;
    g_name_record = *list_all_account(&accounts);

    read_field(kKeyboard, "Language", SystemPara.Language);
    read_field(kKeyboard, "Buzzer", SystemPara.Buzzer);
    read_field(kKeyboard, "NetMode", SystemPara.NetMode);
    char grade[64];
    std::snprintf(grade, sizeof grade, "%f", static_cast<double>(SystemPara.SpeedGrade.load()));
    getvar_from_file(kKeyboard, "SpeedGrade", grade);
    SystemPara.SpeedGrade = static_cast<float>(std::strtod(grade, nullptr));
    getvar_from_file(kKeyboard, "CurrentDeviceIP", OnvifServerPara.address);
    read_field(kKeyboard, "CurrentDevicePort", OnvifServerPara.port);
    getvar_from_file(kKeyboard, "CurrentDeviceName", OnvifServerPara.user);
    getvar_from_file(kKeyboard, "CurrentDevicePswd", OnvifServerPara.password);
    return 1;
}

int save_config_tofile(int selector)
{
    SavingGuard guard;
    const NetConfig& n = g_netcfg;
    switch (selector) {
    case 0:
        setvars_to_file(kEquinfo, {{"serverName", text(g_equinfo.serverName)}, {"camDesc", text(g_equinfo.camDesc)}});
        break;
    case 1: {
        std::vector<KeyValue> net = {
            number("conn_mod", n.conn_mod),
            number("web_port", n.web_port),
            number("video_port", n.video_port),
            number("mobi_port", n.mobi_port),
            number("rtsp_port", n.rtsp_port),
            {"dns0", text(n.dns0)},
            {"dns1", "8.8.8.8"},
            number("ddns_enable", n.ddns_enable),
            {"ddnsaddress", text(n.ddnsaddress)},
            {"ddnsUser", text(n.ddnsUser)},
            {"ddnsPassword", text(n.ddnsPassword)},
            number("ddns_service", n.ddns_service),
        };
        if (n.conn_mod == 0) {
            net.push_back({"ipcamIP", text(n.ipcamIP)});
            net.push_back({"ipcamIPMask", text(n.ipcamIPMask)});
            net.push_back({"ipcamGatewayIP", text(n.ipcamGatewayIP)});
        }
        net.push_back(number("dwPPPOE", n.dwPPPOE));
        net.push_back({"sPPPoEUser", text(n.sPPPoEUser)});
        net.push_back({"sPPPoEPassword", text(n.sPPPoEPassword)});
        net.push_back({"sPPPoEIP", text(n.sPPPoEIP)});

        std::vector<KeyValue> mddns;
        const int adapter = g_cur_adapter_type.load();
        if (adapter == 0 || adapter == 1) {
            std::printf("[save_config_tofile] I change macaddr[%s]\n", text(n.byMACAddr).c_str());
            mddns.push_back({"byMACAddr", text(n.byMACAddr)});
        }
        mddns.push_back({"mddnsaddress", text(n.mddnsaddress)});
        mddns.push_back({"mddnsUser", text(n.mddnsUser)});
        mddns.push_back({"mddnsPassword", text(n.mddnsPassword)});

        setvars_to_file(kNetConf, net);
        setvars_to_file(kMddns, mddns);
        break;
    }
    case 18: {
        char grade[64];
        std::snprintf(grade, sizeof grade, "%f", static_cast<double>(SystemPara.SpeedGrade.load()));
        setvars_to_file(kKeyboard, {number("Language", SystemPara.Language.load()),
                                    number("NetMode", SystemPara.NetMode.load()),
                                    {"SpeedGrade", grade},
                                    {"CurrentDeviceIP", text(OnvifServerPara.address)},
                                    number("CurrentDevicePort", OnvifServerPara.port),
                                    {"CurrentDeviceName", text(OnvifServerPara.user)},
                                    {"CurrentDevicePswd", text(OnvifServerPara.password)},
                                    number("Buzzer", SystemPara.Buzzer.load())});
        std::printf("Save SystemPara.Buzzer = %d\n", SystemPara.Buzzer.load());
        break;
    }
    default:
        break;
    }
    return 0;
}

void save_network_settings(int net_mode)
{
    save_config_tofile(SAVE_NETWORK);
    SystemPara.NetMode = net_mode;
    save_config_tofile(SAVE_KEYBOARD);
}
