// Remote replies under the send flag: the library's thread and the
// installation thread both answer clients, one send at a time.
#include "mgmt/remote.h"

#include "app/process.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

std::atomic<int32_t> g_remote_send_flag{0};

namespace {

constexpr int kFlagPolls = 12000;   // 1 ms each: 12 s
constexpr long kPieceLen = 1500;
constexpr int kTransferBudgetMs = 15000;

// Holds the send flag for its lifetime once `taken()` is true. Testing and
// setting the flag is one atomic exchange.
class SendFlag {
public:
    SendFlag()
    {
        for (int polls = 0;; ++polls) {
            if (g_remote_send_flag.exchange(1) == 0) {
                taken_ = true;
                return;
            }
            if (polls >= kFlagPolls)
                return;
            rsleep(1000);
        }
    }
    ~SendFlag()
    {
        if (taken_)
            g_remote_send_flag.store(0);
    }
    SendFlag(const SendFlag&) = delete;
    SendFlag& operator=(const SendFlag&) = delete;
    bool taken() const { return taken_; }

private:
    bool taken_ = false;
};

} // namespace

int DVR_NET_send_common_msg(int sock, int msg_class, int msg_type, int status, int extra, int len)
{
    SendFlag flag;
    if (!flag.taken())
        return -1;
    return cx_send_common_msg(sock, msg_class, msg_type, status, extra, len);
}

int DVR_NET_Socket_Send_Data(int sock, const char* data, long len)
{
    SendFlag flag;
    if (!flag.taken()) {
        std::printf("[DVR_NET_Socket_Send_Data]1sending... timeout 12 sec... \n");
        return -1;
    }
    if (sock <= 0) {
        std::printf("[DVR_NET_Socket_Send_Data]1idSock <=0\n");
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(kTransferBudgetMs);
    long sent = 0;
    while (sent < len) {
        const long left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd pfd{sock, POLLOUT, 0};
        const int ret = left_ms > 0 ? ::poll(&pfd, 1, static_cast<int>(left_ms)) : 0;
        if (ret < 0 && errno == EINTR)
            continue;
        if (ret <= 0) {
            std::printf("[DVR_NET_Socket_Send_Data] [select] is Write time out ret=%d\n", ret);
            return -1;
        }
        const long piece = len - sent < kPieceLen ? len - sent : kPieceLen;
        const ssize_t n = ::send(sock, data + sent, static_cast<size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            std::printf("##DVR_ERR_SOCKET_SEND_DATA:toSendLen=%ld return=%ld idSock=%d  \n", piece,
                        static_cast<long>(n), sock);
            return -1;
        }
        sent += n;
    }
    return 1;
}
