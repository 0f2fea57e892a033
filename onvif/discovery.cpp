#include "onvif/discovery.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "onvif/onvif_context.h"
#include "onvif/xaddrs.h"
#include "platform/platform.h"

CameraList DeviceList;

namespace {

constexpr const char* PROBE_TO = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* PROBE_ACTION = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr const char* PROBE_ENDPOINT = "soap.udp://239.255.255.250:3702/";
constexpr const char* PROBE_TYPES = "tdn:NetworkVideoTransmitter";
constexpr int COLLECT_SECONDS = 5;
constexpr const char* RESULT_FILE = "/etc/real_onvif_dev";

// Room for a burst of answers: every camera on the LAN answers the one probe
// within the WS-Discovery answer delay (0 to 500 ms), and what the socket
// cannot hold is dropped by the kernel. The default buffer holds about 56
// answers; this holds the registry's 110 with room to spare (the kernel
// counts its own overhead of each datagram against it too).
constexpr int RECEIVE_BUFFER = 1 << 20;

std::atomic<bool> g_discovery_running{false};

// One datagram is one message. gSOAP reads a message through frecv until
// the XML is complete; after a truncated or non-XML datagram it would read
// the next camera's answer as the rest of it and lose that camera too. So
// each receive gets exactly one datagram, and the end of it is the end of
// the message.
struct DatagramReader {
    size_t (*next)(struct soap*, char*, size_t) = nullptr;
    bool taken = false;
};

size_t receive_one_datagram(struct soap* soap, char* buf, size_t len)
{
    auto* reader = static_cast<DatagramReader*>(soap->user);
    if (reader->taken)
        return 0;
    reader->taken = true;
    return reader->next(soap, buf, len);
}

// Makes the probe socket's receive buffer RECEIVE_BUFFER bytes: beyond the
// system's limit when the process may (as the device's program does).
void size_receive_buffer(int fd)
{
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 && size >= RECEIVE_BUFFER)
        return;
    const int wanted = RECEIVE_BUFFER;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted);
    len = sizeof size;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 && size < RECEIVE_BUFFER)
        std::printf("discovery: receive buffer %d bytes (%d wanted), answers of a burst may be lost\n", size,
                    RECEIVE_BUFFER);
}

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

// Writes the list image beside the target and renames it over, so a reader
// sees the old or the new list, never half of one.
void write_result_file()
{
    const std::string path = nk_path(RESULT_FILE);
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::printf("...open real_onvif_dev fail.\n");
        std::fflush(stdout);
        return;
    }
    const char* p = reinterpret_cast<const char*>(&DeviceList);
    std::size_t left = sizeof DeviceList;
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        ok = false;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        std::perror("real_onvif_dev");
        ::unlink(tmp.c_str());
    }
}

// Takes one ProbeMatches message into DeviceList.
void take_answer(const struct __wsdd__ProbeMatches& answer, int answers)
{
    const wsdd__ProbeMatchesType* matches = answer.wsdd__ProbeMatches;
    if (!matches || matches->__sizeProbeMatch < 1 || !matches->ProbeMatch ||
        !matches->ProbeMatch[0].XAddrs)
        return;
    std::printf(" ###recv %d devices### \n", answers);
    char host[ONVIF_HOST_SIZE];
    int port = 0;
    if (onvif_parse_xaddrs(matches->ProbeMatch[0].XAddrs, host, &port) != 0)
        return;
    if (onvif_client_discovery_helper(host))
        return;
    CameraEntry& entry = DeviceList.entries[DeviceList.count];
    onvif_copy_text(entry.address, sizeof entry.address, host);
    entry.port = port;
    std::printf("%s:%d\n", entry.address, entry.port);
    DeviceList.count = DeviceList.count + 1;
}

void run_discovery()
{
    struct SOAP_ENV__Header header;
    struct soap* soap = onvif_authentication(&header, PROBE_TO, PROBE_ACTION, ONVIF_PROBE_TIMEOUT, nullptr);
    if (!soap)
        return;
    // The engine asks for this size when it makes the socket (the kernel
    // grants up to its limit); size_receive_buffer goes beyond that.
    soap->rcvbuf = RECEIVE_BUFFER;
    DatagramReader reader;
    reader.next = soap->frecv;
    soap->user = &reader;
    soap->frecv = receive_one_datagram;

    struct wsdd__ProbeType probe;
    soap_default_wsdd__ProbeType(soap, &probe);
    struct wsdd__ScopesType scopes;
    soap_default_wsdd__ScopesType(soap, &scopes);
    scopes.__item = soap_strdup(soap, "");
    probe.Scopes = &scopes;
    probe.Types = soap_strdup(soap, PROBE_TYPES);

    if (soap_send___wsdd__Probe(soap, PROBE_ENDPOINT, PROBE_ACTION, &probe) != SOAP_OK) {
        onvif_error_report(soap, __func__, __LINE__);
        onvif_release(soap);
        return;
    }

    size_receive_buffer(soap->socket);

    std::memset(&DeviceList, 0, sizeof DeviceList);
    const time_t start = std::time(nullptr);
    int answers = 0;
    while (DeviceList.count < CAMERA_LIST_MAX) {
        struct __wsdd__ProbeMatches answer;
        soap_default___wsdd__ProbeMatches(soap, &answer);
        reader.taken = false;
        int rc = soap_recv___wsdd__ProbeMatches(soap, &answer);
        if (rc == SOAP_OK) {
            ++answers;
            take_answer(answer, answers);
            sleep_ms(5);
        } else if (rc != SOAP_EOF) {
            const char** code = soap_faultcode(soap);
            std::printf("[%d]: recv soap1 error :%d, %s, %s\n", __LINE__, rc,
                        text_or_empty(code ? *code : nullptr), text_or_empty(soap_fault_string(soap)));
        } else {
            const char** code = soap_faultcode(soap);
            std::printf("[%s][%s][Line:%d] There's Device discovery or soap1 error: %d, %s, %s \n",
                        "main.c", "OnvifClientDiscovery", __LINE__, rc,
                        text_or_empty(code ? *code : nullptr), text_or_empty(soap_fault_string(soap)));
        }
        // Each answer's data is released at once; the UDP socket stays open.
        soap_destroy(soap);
        soap_dealloc(soap, nullptr);
        soap->header = nullptr;
        soap->error = SOAP_OK;
        if (std::time(nullptr) - start > COLLECT_SECONDS)
            break;
        sleep_ms(5);
    }
    write_result_file();
    soap->user = nullptr;
    onvif_release(soap);
}

}  // namespace

int OnvifClientDiscovery()
{
    // One discovery at a time: a second caller waits for the running one
    // and takes its result instead of clearing the list under it.
    if (g_discovery_running.exchange(true)) {
        while (g_discovery_running.load())
            sleep_ms(10);
        return 0;
    }
    struct Release {
        ~Release() { g_discovery_running.store(false); }
    } release;
    run_discovery();
    std::fflush(stdout);
    return 0;
}

int onvif_client_discovery_helper(const char* address)
{
    if (!address)
        return 0;
    int count = DeviceList.count;
    if (count > CAMERA_LIST_MAX)
        count = CAMERA_LIST_MAX;
    for (int i = 0; i < count; ++i) {
        const CameraEntry& entry = DeviceList.entries[i];
        if (strncmp(entry.address, address, sizeof entry.address) == 0 &&
            std::strlen(address) < sizeof entry.address)
            return 1;
    }
    return 0;
}
