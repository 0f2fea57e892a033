// WS-Discovery responder: answers each Probe on 239.255.255.250:3702 with
// ProbeMatches sent back to the prober, carrying the camera's XAddrs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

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

std::string probe_matches(const CameraConfig& c, const std::string& relates_to)
{
    std::string xaddrs = c.xaddr_override;
    if (xaddrs.empty()) {
        xaddrs = "http://" + c.address + ":" + std::to_string(c.port) + "/onvif/device_service";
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
           "<wsa:EndpointReference><wsa:Address>urn:uuid:nk-camera-" + c.address + "-" + std::to_string(c.port) +
           "</wsa:Address></wsa:EndpointReference>"
           "<wsdd:Types>tdn:NetworkVideoTransmitter</wsdd:Types>"
           "<wsdd:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/type/ptz</wsdd:Scopes>"
           "<wsdd:XAddrs>" + xaddrs + "</wsdd:XAddrs>"
           "<wsdd:MetadataVersion>1</wsdd:MetadataVersion>"
           "</wsdd:ProbeMatch></wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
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
        camera_log("Probe",
                   {{"MessageID", message_id},
                    {"Types", element_text(msg, "Types")},
                    {"To", element_text(msg, "To")},
                    {"Action", element_text(msg, "Action")},
                    {"from", std::string(from) + ":" + std::to_string(ntohs(peer.sin_port))},
                    {"Security", has_element(msg, "Security") ? "present" : "absent"}},
                   "none", std::string(), DISCOVERY_PORT);
        camera_save_raw("Probe", msg);
        if (c.silent || c.stopped)
            continue;
        std::string answer = probe_matches(c, message_id);
        if (c.probe_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.probe_delay_ms));
        for (int i = 0; i < c.probe_answers; ++i)
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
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
