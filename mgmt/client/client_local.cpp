// corvix-client local: the keyboard's root, the helpers of every
// sub-command, and the dispatch by sub-command name.
#include "mgmt/client/client_local.h"

#include <cstdlib>
#include <cstring>

bool local_ask(const LocalKeyboard& k, const std::vector<char>& request, LocalReply* reply, long payload_size)
{
    const LocalOutcome out = local_exchange(k.socket, request, reply, payload_size);
    if (out == LocalOutcome::replied || out == LocalOutcome::sent)
        return true;
    std::fprintf(stderr, "corvix-client: %s (%s)\n", local_outcome_text(out), k.socket.c_str());
    return false;
}

// Sends a request whose reply is a bare result and says how it went.
int send_for_result(const LocalKeyboard& k, const char* what, const std::vector<char>& request)
{
    LocalReply reply;
    if (!local_ask(k, request, &reply))
        return CLI_ERROR;
    const bool ok = reply.result() == LOCAL_RESULT_OK;
    std::printf("%s: %s\n", what, ok ? "done" : "failed (the keyboard replied 0)");
    return ok ? CLI_DONE : CLI_REFUSED;
}

bool fetch_network(const LocalKeyboard& k, NetConfig* record)
{
    LocalReply reply;
    if (!local_ask(k, local_request(LOCAL_GET_NETCFG, true), &reply, sizeof(NetConfig)))
        return false;
    std::memcpy(record, reply.payload.data(), sizeof *record);
    return true;
}

bool fetch_list(const LocalKeyboard& k, int32_t type, CameraList* list)
{
    LocalReply reply;
    if (!local_ask(k, local_request(type, true), &reply, sizeof(CameraList)))
        return false;
    std::memcpy(list, reply.payload.data(), sizeof *list);
    return true;
}

namespace {

int cmd_hello(const LocalKeyboard& k, const CliArgs& a)
{
    if (a.size() != 2 && a.size() != 4)
        return cli_usage_error();
    LocalClientInfo info{};
    if (a[1].size() > 31) {
        std::fprintf(stderr, "corvix-client: a client name has at most 31 characters\n");
        return CLI_ERROR;
    }
    std::memcpy(info.name, a[1].data(), a[1].size());
    if (a.size() == 4) {
        info.value1 = static_cast<int32_t>(std::strtol(a[2].c_str(), nullptr, 10));
        info.value2 = static_cast<int32_t>(std::strtol(a[3].c_str(), nullptr, 10));
    }
    info.msg_class = LOCAL_MSG_CLASS;
    info.total_len = sizeof info;
    info.msg_type = LOCAL_CLIENT_INFO;
    const char* bytes = reinterpret_cast<const char*>(&info);
    const std::vector<char> request(bytes, bytes + sizeof info);
    LocalReply none;
    if (!local_ask(k, request, &none))
        return CLI_ERROR;
    std::printf("client name sent (type 100 has no reply)\n");
    return CLI_DONE;
}

// Any type, with a payload from a file; the reply's header is printed.
int cmd_raw(const LocalKeyboard& k, const CliArgs& a)
{
    char* end = nullptr;
    const long type = std::strtol(a[0].c_str(), &end, 10);
    if (*end != '\0' || a.size() > 2)
        return cli_usage_error();
    std::string payload;
    if (a.size() == 2 && !cli_read_file(a[1], &payload)) {
        std::fprintf(stderr, "corvix-client: cannot read %s\n", a[1].c_str());
        return CLI_ERROR;
    }
    LocalReply r;
    const LocalOutcome out = local_exchange(
        k.socket, local_request(static_cast<int32_t>(type), true, payload), &r);
    if (out == LocalOutcome::no_reply) {
        std::printf("no reply\n");
        return CLI_ERROR;
    }
    if (out != LocalOutcome::replied && out != LocalOutcome::bad_reply) {
        std::fprintf(stderr, "corvix-client: %s\n", local_outcome_text(out));
        return CLI_ERROR;
    }
    std::printf("reply type %d result %d length %d\n", r.header.msg_type, r.header.param1, r.header.total_len);
    return CLI_DONE;
}

} // namespace

int local_command(const CliArgs& all)
{
    LocalKeyboard k;
    CliArgs a = all;
    if (a.size() >= 2 && a[0] == "--root") {
        k.root = a[1];
        a.erase(a.begin(), a.begin() + 2);
    } else {
        const char* env = std::getenv("NK_ROOT");
        k.root = env != nullptr && env[0] != '\0' ? env : "/";
    }
    k.socket = local_socket_path(k.root);
    if (a.empty())
        return cli_usage_error();
    for (const auto command : {local_network_command, local_cameras_command, local_system_command})
        if (const int rc = command(k, a); rc != CLI_UNKNOWN)
            return rc;
    if (a[0] == "hello")
        return cmd_hello(k, a);
    if (a[0].find_first_not_of("0123456789") == std::string::npos)
        return cmd_raw(k, a);
    return cli_usage_error();
}
