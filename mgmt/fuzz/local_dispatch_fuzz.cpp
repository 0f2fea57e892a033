// libFuzzer target: arbitrary bytes as one local control request, handed to
// the dispatcher as the framework library does (the whole frame and its
// length). The header's type word is steered to the known types most of the
// time, so every handler sees arbitrary payloads, short ones included.
#include "mgmt/fuzz/fuzz_support.h"
#include "mgmt/local_control.h"
#include "mgmt/local_records.h"

#include "app/process.h"
#include "config/sysconfig.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_root();
    Tavrel_config();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int32_t kTypes[] = {8, 9, 19, 20, 21, 26, 27, 44, 47, 77, 78, 79, 80, 100};
    if (size < 1)
        return 0;
    std::vector<char> msg(data + 1, data + size);
    if (msg.size() >= 16 && data[0] % 8 != 0) {
        const int32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
        std::memcpy(msg.data() + 12, &type, 4);
        const int32_t cls = 1;
        std::memcpy(msg.data() + 4, &cls, 4);
    }
    cx_ds_server server{};
    parse_recvdata(&server, fuzz_client().keyboard_end, msg.data(), static_cast<int>(msg.size()));
    fuzz_drain();
    poweroff = 0;
    restartflag = 0;
    fuzz_clear_update_tree();
    return 0;
}
