// WS-Discovery responder: answers each Probe on 239.255.255.250:3702 with
// ProbeMatches sent back to the prober, carrying the camera's XAddrs (one
// answer for each camera of a fleet).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera/camera.h"
#include "soapH.h"

namespace {

constexpr int DISCOVERY_PORT = 3702;
constexpr const char* DISCOVERY_GROUP = "239.255.255.250";

// The text of the first element whose local name is `name` (any prefix).
std::string element_text(const std::string& xml, const std::string& name)
{
    std::size_t pos = 0;
    while ((pos = xml.find(name, pos)) != std::string::npos) {
        std::size_t lt = xml.rfind('<', pos);
        bool starts = lt != std::string::npos && xml[lt + 1] != '/' &&
                      (lt + 1 == pos || xml[pos - 1] == ':');
        std::size_t after = pos + name.size();
        if (starts && after < xml.size() && (xml[after] == '>' || xml[after] == ' ' || xml[after] == '/')) {
            std::size_t gt = xml.find('>', after);
            if (gt == std::string::npos)
                return "";
            if (xml[gt - 1] == '/')
                return "";
            std::size_t end = xml.find('<', gt + 1);
            return xml.substr(gt + 1, end == std::string::npos ? std::string::npos : end - gt - 1);
        }
        pos = after;
    }
    return "";
}

bool has_element(const std::string& xml, const std::string& name)
{
    return xml.find(":" + name + ">") != std::string::npos || xml.find(":" + name + " ") != std::string::npos ||
           xml.find("<" + name + ">") != std::string::npos || xml.find("<" + name + " ") != std::string::npos ||
           xml.find(":" + name + "/>") != std::string::npos;
}

std::string uuid()
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[48];
    unsigned long long a = rng(), b = rng();
    std::snprintf(buf, sizeof buf, "urn:uuid:%08llx-%04llx-%04llx-%04llx-%012llx", a >> 32, (a >> 16) & 0xffff,
                  a & 0xffff, b >> 48, b & 0xffffffffffffULL);
    return buf;
}

// The ProbeMatches of the camera at `address`.
std::string probe_matches(const CameraConfig& c, const std::string& address, const std::string& relates_to)
{
    std::string xaddrs = c.xaddr_override;
    if (xaddrs.empty()) {
        xaddrs = "http://" + address + ":" + std::to_string(c.port) + "/onvif/device_service";
        if (!c.second_xaddr.empty())
            xaddrs += " " + c.second_xaddr;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\">"
           "<SOAP-ENV:Header>"
           "<wsa:MessageID>" + uuid() + "</wsa:MessageID>"
           "<wsa:RelatesTo>" + relates_to + "</wsa:RelatesTo>"
           "<wsa:To SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
           "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
           "</SOAP-ENV:Header>"
           "<SOAP-ENV:Body><wsdd:ProbeMatches><wsdd:ProbeMatch>"
           "<wsa:EndpointReference><wsa:Address>urn:uuid:nk-camera-" + address + "-" + std::to_string(c.port) +
           "</wsa:Address></wsa:EndpointReference>"
           "<wsdd:Types>tdn:NetworkVideoTransmitter</wsdd:Types>"
           "<wsdd:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/type/ptz</wsdd:Scopes>"
           "<wsdd:XAddrs>" + xaddrs + "</wsdd:XAddrs>"
           "<wsdd:MetadataVersion>1</wsdd:MetadataVersion>"
           "</wsdd:ProbeMatch></wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A datagram that is no whole ProbeMatches (the probe-broken fault mode).
std::string broken_datagram(const CameraConfig& c, const std::string& answer)
{
    if (c.probe_broken == "truncated")
        return answer.substr(0, answer.size() / 2);
    return "this is not XML <<< \x01\x02 &&& <SOAP-ENV:Envelope <> </oops";
}

struct Datagram {
    int delay_ms;
    std::string bytes;
};

// Answers one probe: each camera of the fleet after its own delay, a broken
// datagram first when asked for.
void answer_probe(int fd, struct sockaddr_in peer, CameraConfig c, std::string relates_to)
{
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> jitter(0, c.probe_jitter_ms);
    std::vector<Datagram> plan;
    for (int i = 0; i < c.fleet; ++i) {
        const std::string answer = probe_matches(c, camera_fleet_address(c.address, i), relates_to);
        const int delay = c.probe_delay_ms + jitter(rng);
        if (i == 0 && !c.probe_broken.empty())
            plan.push_back({delay, broken_datagram(c, answer)});
        for (int k = 0; k < c.probe_answers; ++k)
            plan.push_back({delay, answer});
    }
    std::stable_sort(plan.begin(), plan.end(),
                     [](const Datagram& a, const Datagram& b) { return a.delay_ms < b.delay_ms; });
    const auto start = std::chrono::steady_clock::now();
    for (const Datagram& d : plan) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(d.delay_ms));
        ::sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    }
}

void discovery_loop(int fd)
{
    std::string buf(65536, '\0');
    for (;;) {
        struct sockaddr_in peer = {};
        socklen_t len = sizeof peer;
        ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n <= 0)
            continue;
        std::string msg(buf.data(), static_cast<std::size_t>(n));
        if (!has_element(msg, "Probe"))
            continue;  // Hello, Bye, other cameras' ProbeMatches
        CameraConfig c = camera_settings();
        std::string message_id = element_text(msg, "MessageID");
        char from[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, from, sizeof from);
        const std::string raw = camera_save_raw("Probe", msg);
        camera_log("Probe",
                   {{"MessageID", message_id},
                    {"Types", element_text(msg, "Types")},
                    {"To", element_text(msg, "To")},
                    {"Action", element_text(msg, "Action")},
                    {"from", std::string(from) + ":" + std::to_string(ntohs(peer.sin_port))},
                    {"Security", has_element(msg, "Security") ? "present" : "absent"}},
                   "none", std::string(), DISCOVERY_PORT, raw);
        if (c.silent || c.stopped)
            continue;
        // On a thread of its own, so that the delays hold up no other probe.
        std::thread(answer_probe, fd, peer, c, message_id).detach();
    }
}

}  // namespace

bool camera_discovery_start()
{
    CameraConfig c = camera_settings();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(DISCOVERY_PORT);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("nk-camera: bind 3702");
        ::close(fd);
        return false;
    }
    struct ip_mreq mreq = {};
    inet_pton(AF_INET, DISCOVERY_GROUP, &mreq.imr_multiaddr);
    inet_pton(AF_INET, c.address.c_str(), &mreq.imr_interface);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        std::perror("nk-camera: join 239.255.255.250");
        ::close(fd);
        return false;
    }
    std::thread(discovery_loop, fd).detach();
    return true;
}

// Probes arrive over UDP and are answered above; the generated dispatcher
// still needs the operation.
int __wsdd__Probe(struct soap*, struct wsdd__ProbeType*) { return SOAP_OK; }
