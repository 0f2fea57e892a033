// libFuzzer target: a sequence of remote messages from one logged-in client,
// handed to parse_remote_msg as the framework library does. The input is cut
// into messages by a 16-bit length before each; a flag byte says whether the
// header's length word is set to the real length (it usually is, as the
// library frames by it). Update segments reach the receive file and, after
// a last segment, the installation thread, which is awaited before the next
// input.
#include "mgmt/fuzz/fuzz_support.h"
#include "mgmt/remote.h"
#include "mgmt/remote_records.h"

#include "app/process.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_root();
    cli_ctl_ctx.cli[0].sock = fuzz_client().keyboard_end;
    std::strcpy(cli_ctl_ctx.cli[0].peer, "192.168.1.9:5000");
    cli_ctl_ctx.count = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t len = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        const uint8_t flags = data[at + 2];
        at += 3;
        const size_t n = len < size - at ? len : size - at;
        std::vector<char> msg(data + at, data + at + n);
        at += n;
        if ((flags & 1) != 0 && msg.size() >= 12) {
            const int32_t word = static_cast<int32_t>(msg.size());
            std::memcpy(msg.data() + 8, &word, 4);
        }
        if ((flags & 2) != 0 && msg.size() >= 16) {
            const int32_t cls = REMOTE_MSG_CLASS, type = MSG_REMOTECLI_UPDATE;
            std::memcpy(msg.data() + 4, &cls, 4);
            std::memcpy(msg.data() + 12, &type, 4);
        }
        parse_remote_msg(&cli_ctl_ctx, fuzz_client().keyboard_end, msg.data(), static_cast<int>(msg.size()));
        while (update_installing())
            usleep(100);
        fuzz_drain();
    }
    remote_update_reset();
    poweroff = 0;
    restartflag = 0;
    fuzz_clear_update_tree();
    return 0;
}
