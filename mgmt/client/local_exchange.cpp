#include "mgmt/client/local_exchange.h"

#include "mgmt/update_package.h"
#include "platform/corvix/client.h"
#include "platform/corvix/unique_fd.h"

#include <algorithm>
#include <cstring>

std::string local_socket_path(const std::string& root)
{
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return (r == "/" ? std::string() : r) + "/tmp/corvix_local.sock";
}

bool local_package_name_ok(std::string_view name)
{
    return package_name_ok(name) && name.size() < sizeof(LocalMsgHeader::data);
}

int local_reply_timeout_ms(int32_t type)
{
    switch (type) {
    case LOCAL_SEARCH_CAMERAS:
    case LOCAL_UPGRADE_SYSTEM:
    case LOCAL_UPGRADE_WEBUI:
        return 120000;
    default:
        return 10000;
    }
}

const char* local_outcome_text(LocalOutcome outcome)
{
    switch (outcome) {
    case LocalOutcome::replied:
        return "replied";
    case LocalOutcome::sent:
        return "sent";
    case LocalOutcome::unreachable:
        return "the keyboard's local control server is not reachable";
    case LocalOutcome::send_failed:
        return "the request could not be sent";
    case LocalOutcome::no_reply:
        return "no reply from the keyboard";
    case LocalOutcome::bad_reply:
        return "the keyboard's reply is not the one asked for";
    }
    return "unknown";
}

LocalOutcome local_exchange(const std::string& socket_path, const std::vector<char>& request, LocalReply* reply,
                            long payload_size, int timeout_ms)
{
    LocalMsgHeader sent{};
    std::memcpy(&sent, request.data(), std::min(request.size(), sizeof sent));
    UniqueFd fd(cx_client_local_connect_at(socket_path));
    if (!fd.valid())
        return LocalOutcome::unreachable;
    if (!cx_client_send(fd.get(), request.data(), request.size()))
        return LocalOutcome::send_failed;
    if (sent.want_reply == 0)
        return LocalOutcome::sent;
    std::vector<char> frame;
    const int wait = timeout_ms > 0 ? timeout_ms : local_reply_timeout_ms(sent.msg_type);
    if (!cx_client_recv_frame(fd.get(), sizeof(LocalMsgHeader), CX_LOCAL_MAX_MSG, &frame, wait))
        return LocalOutcome::no_reply;
    std::memcpy(&reply->header, frame.data(), sizeof reply->header);
    reply->payload.assign(frame.begin() + sizeof(LocalMsgHeader), frame.end());
    if (reply->header.msg_type != sent.msg_type ||
        (payload_size >= 0 && reply->payload.size() != static_cast<size_t>(payload_size)))
        return LocalOutcome::bad_reply;
    return LocalOutcome::replied;
}
