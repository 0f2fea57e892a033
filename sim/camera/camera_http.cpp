// HTTP side of the camera: one thread per listening port, one thread per
// connection, one request per connection (the keyboard closes after each).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"
#include "soapH.h"

namespace {

size_t (*g_default_frecv)(struct soap*, char*, size_t) = nullptr;

// Receives as gSOAP does and keeps a copy of the bytes for the raw log.
size_t recording_frecv(struct soap* soap, char* buf, size_t len)
{
    size_t n = g_default_frecv(soap, buf, len);
    if (auto* conn = static_cast<CameraConnection*>(soap->user))
        if (conn->raw.size() < (16u << 20))
            conn->raw.append(buf, n);
    return n;
}

void serve_connection(struct soap* soap)
{
    CameraConnection conn;
    soap->user = &conn;
    g_default_frecv = g_default_frecv ? g_default_frecv : soap->frecv;
    soap->frecv = recording_frecv;
    soap_serve(soap);
    soap->user = nullptr;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

void accept_loop(struct soap* master)
{
    for (;;) {
        SOAP_SOCKET s = soap_accept(master);
        if (!soap_valid_socket(s)) {
            if (master->errnum == 0)
                continue;  // accept time-out
            std::fprintf(stderr, "nk-camera: accept failed: %d\n", master->error);
            continue;
        }
        struct soap* copy = soap_copy(master);
        if (!copy) {
            ::close(s);
            continue;
        }
        std::thread(serve_connection, copy).detach();
    }
}

}  // namespace

bool camera_http_start(int port, int* bound_port)
{
    CameraConfig config = camera_settings();
    struct soap* master = soap_new1(SOAP_IO_DEFAULT | SOAP_C_UTFSTRING);
    soap_set_namespaces(master, camera_namespaces);
    master->bind_flags = SO_REUSEADDR;
    master->send_timeout = 10;
    master->recv_timeout = 10;
    master->accept_timeout = 0;
    if (!soap_valid_socket(soap_bind(master, config.address.c_str(), port, 64))) {
        std::fprintf(stderr, "nk-camera: cannot bind %s:%d\n", config.address.c_str(), port);
        soap_free(master);
        return false;
    }
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(master->master, reinterpret_cast<sockaddr*>(&sa), &len);
    if (bound_port)
        *bound_port = ntohs(sa.sin_port);
    g_default_frecv = master->frecv;
    std::thread(accept_loop, master).detach();
    return true;
}
