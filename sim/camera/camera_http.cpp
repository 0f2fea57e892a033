// HTTP side of the camera: one thread per listening port, one thread per
// connection, one request per connection (the keyboard closes after each).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"
#include "soapH.h"

namespace {

// gSOAP's own receive function, the same for every context.
using ReceiveFunction = size_t (*)(struct soap*, char*, size_t);
std::atomic<ReceiveFunction> g_default_frecv{nullptr};

// Receives as gSOAP does and keeps a copy of the bytes for the raw log.
size_t recording_frecv(struct soap* soap, char* buf, size_t len)
{
    size_t n = g_default_frecv.load()(soap, buf, len);
    if (auto* conn = static_cast<CameraConnection*>(soap->user))
        if (conn->raw.size() < (16u << 20))
            conn->raw.append(buf, n);
    return n;
}

// Sends the answer one byte a second (the trickle fault mode): each read of
// the client gets something well within its time-out, but the whole answer
// takes as long as it has bytes. Ends when the client has gone.
int trickling_fsend(struct soap* soap, const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (::send(soap->socket, s + i, 1, MSG_NOSIGNAL) != 1)
            return SOAP_EOF;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return SOAP_OK;
}

// soap_serve for one request.
void serve_request(struct soap* soap)
{
    if (soap_begin_serve(soap))
        return;
    if (soap_serve_request(soap) && soap->error && soap->error < SOAP_STOP)
        soap_send_fault(soap);
}

void serve_connection(struct soap* soap, int port)
{
    CameraConnection conn;
    conn.port = port;
    soap->user = &conn;
    soap->frecv = recording_frecv;
    serve_request(soap);
    soap->user = nullptr;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

struct Listener {
    struct soap* master = nullptr;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
};
std::mutex g_listeners_mutex;
std::vector<std::unique_ptr<Listener>> g_listeners;

void accept_loop(Listener* listener)
{
    struct soap* master = listener->master;
    for (;;) {
        SOAP_SOCKET s = soap_accept(master);
        if (listener->stop.load()) {
            if (soap_valid_socket(s))
                ::close(s);
            return;
        }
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
        std::thread(serve_connection, copy, listener->port).detach();
    }
}

}  // namespace

void camera_trickle(struct soap* soap) { soap->fsend = trickling_fsend; }

std::string camera_local_address(int fd, const std::string& otherwise)
{
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET ||
        inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) == nullptr)
        return otherwise;
    return text;
}

bool camera_http_start(int port, int* bound_port)
{
    CameraConfig config = camera_settings();
    struct soap* master = soap_new1(SOAP_IO_DEFAULT | SOAP_C_UTFSTRING);
    soap_set_namespaces(master, camera_namespaces);
    master->bind_flags = SO_REUSEADDR;
    master->send_timeout = 10;
    master->recv_timeout = 10;
    master->accept_timeout = 0;
    // A fleet answers on every address of its interface.
    const char* host = config.fleet > 1 ? nullptr : config.address.c_str();
    if (!soap_valid_socket(soap_bind(master, host, port, 64))) {
        std::fprintf(stderr, "nk-camera: cannot bind %s:%d\n", config.address.c_str(), port);
        soap_free(master);
        return false;
    }
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(master->master, reinterpret_cast<sockaddr*>(&sa), &len);
    if (bound_port)
        *bound_port = ntohs(sa.sin_port);
    ReceiveFunction none = nullptr;
    g_default_frecv.compare_exchange_strong(none, master->frecv);
    auto listener = std::make_unique<Listener>();
    listener->master = master;
    listener->port = ntohs(sa.sin_port);
    listener->thread = std::thread(accept_loop, listener.get());
    std::lock_guard<std::mutex> lock(g_listeners_mutex);
    g_listeners.push_back(std::move(listener));
    return true;
}

void camera_http_stop_all()
{
    std::lock_guard<std::mutex> lock(g_listeners_mutex);
    for (auto& l : g_listeners) {
        l->stop.store(true);
        ::shutdown(l->master->master, SHUT_RDWR);
        l->thread.join();
        soap_destroy(l->master);
        soap_end(l->master);
        soap_free(l->master);
    }
    g_listeners.clear();
}
