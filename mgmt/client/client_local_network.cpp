// corvix-client local: the network record (47), static addressing (8), DHCP
// (9), the MAC for the next start (44), and round-trip timing.
#include "mgmt/client/client_local.h"
#include "mgmt/client/network_settings.h"
#include "platform/corvix/client.h"
#include "platform/corvix/unique_fd.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

void print_network(const NetworkSettings& s)
{
    for (const auto& [label, value] : network_settings_rows(s))
        std::printf("%-12s %s\n", label.c_str(), value.c_str());
}

int cmd_network(const LocalKeyboard& k, const CliArgs& a)
{
    if (a.size() != 1)
        return cli_usage_error();
    NetConfig r;
    if (!fetch_network(k, &r))
        return CLI_ERROR;
    print_network(network_settings_of(r));
    return CLI_DONE;
}

// The options of static and dhcp, over the keyboard's current values.
bool apply_options(const CliArgs& a, size_t from, NetworkSettings* s)
{
    const std::map<std::string, std::string*> texts = {{"--dns", &s->dns0}, {"--mac", &s->mac}};
    const std::map<std::string, int*> ports = {{"--web-port", &s->web_port},
                                               {"--video-port", &s->video_port},
                                               {"--onvif-port", &s->onvif_port},
                                               {"--rtsp-port", &s->rtsp_port}};
    for (size_t i = from; i < a.size(); i += 2) {
        if (i + 1 >= a.size())
            return false;
        if (const auto t = texts.find(a[i]); t != texts.end()) {
            *t->second = a[i + 1];
        } else if (const auto p = ports.find(a[i]); p != ports.end()) {
            char* end = nullptr;
            const long v = std::strtol(a[i + 1].c_str(), &end, 10);
            *p->second = (*end == '\0' && v > 0 && v <= 65535) ? static_cast<int>(v) : -1;
        } else {
            return false;
        }
    }
    return true;
}

int set_network(const LocalKeyboard& k, const CliArgs& a, bool dhcp)
{
    NetConfig current;
    if (!fetch_network(k, &current))
        return CLI_ERROR;
    NetworkSettings s = network_settings_of(current);
    s.dhcp = dhcp;
    size_t from = 1;
    if (!dhcp) {
        if (a.size() < 3)
            return cli_usage_error();
        s.ip = a[1];
        s.mask = a[2];
        for (from = 3; from < a.size() && from < 5 && a[from].rfind("--", 0) != 0; ++from)
            (from == 3 ? s.gateway : s.dns0) = a[from];
    }
    if (!apply_options(a, from, &s))
        return cli_usage_error();
    std::string error;
    if (!network_settings_check(s, &error)) {
        std::fprintf(stderr, "corvix-client: %s\n", error.c_str());
        return CLI_ERROR;
    }
    std::vector<char> request;
    if (dhcp) {
        const LocalDhcpRecord r = dhcp_record(s);
        request = local_request(LOCAL_SET_DHCP, true, record_bytes(r));
    } else {
        const LocalStaticAddr r = static_address_record(s);
        request = local_request(LOCAL_SET_STATIC_IP, true, record_bytes(r));
    }
    const int rc = send_for_result(k, dhcp ? "DHCP" : "static address", request);
    if (rc == CLI_DONE && fetch_network(k, &current)) {
        print_network(network_settings_of(current));
        std::printf("The interface takes these settings at the keyboard's next start (corvix-client local reboot).\n");
    }
    return rc;
}

int cmd_mac(const LocalKeyboard& k, const CliArgs& a)
{
    if (a.size() != 2)
        return cli_usage_error();
    if (!mac_text_ok(a[1])) {
        std::fprintf(stderr, "corvix-client: \"%s\" is not one interface's MAC address (xx:xx:xx:xx:xx:xx)\n",
                     a[1].c_str());
        return CLI_ERROR;
    }
    char mac[LOCAL_MAC_TEXT_LEN] = {};
    std::memcpy(mac, a[1].data(), a[1].size());
    return send_for_result(k, "MAC for the next start", local_request(LOCAL_SET_MAC, true, std::string(mac, sizeof mac)));
}

struct Spread {
    double median, p95, max;
};

Spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[(v.size() * 95) / 100], v.back()};
}

// Round trips of the network record (type 47), each on a connection of its
// own as the web pages make them, beside the connection alone (connect and
// close) measured in the same run: the difference is the keyboard's share.
int cmd_rtt(const LocalKeyboard& k, const CliArgs& a)
{
    char* end = nullptr;
    const long count = a.size() == 2 ? std::strtol(a[1].c_str(), &end, 10) : 1000;
    if (a.size() > 2 || (end != nullptr && *end != '\0') || count < 1 || count > 1000000)
        return cli_usage_error();
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const std::vector<char> request = local_request(LOCAL_GET_NETCFG, true);
    std::vector<double> rtt, connect;
    for (long i = 0; i < count; ++i) {
        LocalReply reply;
        auto t0 = Clock::now();
        const LocalOutcome out = local_exchange(k.socket, request, &reply, sizeof(NetConfig));
        rtt.push_back(ms(Clock::now() - t0));
        if (out != LocalOutcome::replied) {
            std::fprintf(stderr, "corvix-client: request %ld: %s\n", i + 1, local_outcome_text(out));
            return CLI_ERROR;
        }
        t0 = Clock::now();
        UniqueFd fd(cx_client_local_connect_at(k.socket));
        fd.reset();
        connect.push_back(ms(Clock::now() - t0));
    }
    const Spread r = spread_of(rtt), c = spread_of(connect);
    std::printf("type 47 round trip, %ld requests, a connection each: median %.3f ms, 95th percentile %.3f ms, max %.3f ms\n",
                count, r.median, r.p95, r.max);
    std::printf("connection alone (connect and close), same run:        median %.3f ms, 95th percentile %.3f ms, max %.3f ms\n",
                c.median, c.p95, c.max);
    return CLI_DONE;
}

} // namespace

int local_network_command(const LocalKeyboard& k, const CliArgs& a)
{
    if (a[0] == "network")
        return cmd_network(k, a);
    if (a[0] == "static" || a[0] == "dhcp")
        return set_network(k, a, a[0] == "dhcp");
    if (a[0] == "mac")
        return cmd_mac(k, a);
    if (a[0] == "rtt")
        return cmd_rtt(k, a);
    return CLI_UNKNOWN;
}
