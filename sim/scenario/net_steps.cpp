// Scenario steps on the keyboard's own network interface:
//
//   expect eth0 [starts] "ADDR" [within MS]
//       the IPv4 address of eth0 in the keyboard's namespace is ADDR (or
//       begins with it), as the interface holds it, not as the keyboard
//       reports it
#include "sim/bench/bench.h"
#include "sim/scenario/scenario.h"

#include <regex>
#include <string>
#include <vector>

std::string keyboard_eth0_address(int keyboard)
{
    std::string out;
    if (keyboard_exec(keyboard, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &out, 5000) != 0)
        return "";
    std::smatch m;
    return std::regex_search(out, m, std::regex("inet ([0-9.]+)/")) ? m[1].str() : "";
}

namespace {

bool expect_eth0(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    const bool ok = split_within(step, w, timeout, EXPECT_TIMEOUT_MS);
    const bool starts = w.size() == 4 && w[2].text == "starts" && !w[2].quoted;
    if (!ok || !(w.size() == 3 || starts) || !w.back().quoted) {
        run.failure = "  usage: expect eth0 [starts] \"ADDR\" [within MS]\n";
        return false;
    }
    const std::string want = w.back().text;
    std::string seen;
    if (wait_until(
            timeout,
            [&](std::string& last) {
                const std::string address = keyboard_eth0_address(run.keyboard);
                last = address.empty() ? "no IPv4 address" : "\"" + address + "\"";
                return starts ? address.compare(0, want.size(), want) == 0 && !address.empty()
                              : address == want;
            },
            seen))
        return true;
    run.failure = "  expected: eth0 " + std::string(starts ? "starting with " : "") + "\"" + want +
                  "\"\n  saw:      " + seen + "\n";
    return false;
}

const bool kRegistered = [] {
    scenario_register_step("expect eth0", expect_eth0, false);
    return true;
}();

}  // namespace
