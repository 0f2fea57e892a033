// The built-in step kinds: the keyboard's root and life, panel input, the
// cable, waiting, and the expectations on the panel, files and the log.
#include "sim/scenario/scenario.h"

#include "sim/backend/json_text.h"
#include "sim/bench/bench.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;

// How long `press` holds a key: longer than the key beep, so the scanner
// sees it even when it is busy with the previous key's beep.
constexpr int PRESS_HOLD_MS = 150;
constexpr int PRESS_GAP_MS = 30;
// How long a press waits for the scanner to read the key.
constexpr int KEY_READ_TIMEOUT_MS = 15000;
constexpr int EXIT_TIMEOUT_MS = 6000;

const std::set<std::string>& key_names()
{
    static const std::set<std::string> names = {
        "search", "inquire", "add", "prev", "next", "esc", "tour-setup", "set-pattern",
        "speed", "set", "call-tour", "call-pattern", "setup", "ip", "call", "0", "1", "2", "3",
        "4", "5", "6", "7", "8", "9", "dot", "enter", "tele", "wide", "f1", "f2", "open",
        "close", "near", "far"};
    return names;
}

bool fail(Run& run, const std::string& message)
{
    run.failure = "  " + message + "\n";
    return false;
}

bool mismatch(Run& run, const std::string& expected, const std::string& seen)
{
    run.failure = "  expected: " + expected + "\n  saw:      " + seen + "\n";
    return false;
}

// The text in double quotes for a report; any bytes may come (a binary
// file, a log).
std::string quote(const std::string& text) { return json_text(text); }

bool parse_int(const Token& token, long low, long high, long& value)
{
    if (token.quoted || token.text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(token.text.c_str(), &end, 10);
    return *end == '\0' && value >= low && value <= high;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sends a control request and checks that it was accepted.
bool request(Run& run, const std::string& line)
{
    const std::string reply = keyboard_request(run, line);
    if (reply.find("\"ok\":true") == std::string::npos)
        return fail(run, "the keyboard refused \"" + line + "\": " + reply);
    return true;
}

// A device path under the keyboard's root: absolute, without "..".
bool root_path(Run& run, const Token& token, std::string& host_path)
{
    const std::string& path = token.text;
    if (path.empty() || path[0] != '/')
        return fail(run, "a device path must be absolute: " + path);
    for (const auto& part : std::filesystem::path(path))
        if (part == "..")
            return fail(run, "a device path must not leave the root: " + path);
    host_path = keyboard_root(run.keyboard) + path;
    return true;
}

bool fetch_state(Run& run, json& state, std::string& seen)
{
    const std::string reply = keyboard_request(run, "state", 1000);
    state = json::parse(reply, nullptr, false);
    if (state.is_discarded() || !state.value("ok", false)) {
        seen = reply;
        return false;
    }
    return true;
}

// ---- The keyboard's root and life -------------------------------------------

bool step_put(Run& run, const Step& step)
{
    if (step.words.size() != 3 || !step.words[2].quoted)
        return fail(run, "usage: put PATH \"TEXT\"");
    std::string host_path;
    if (!root_path(run, step.words[1], host_path))
        return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host_path).parent_path(), ec);
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out << step.words[2].text;
    out.close();
    if (!out)
        return fail(run, "cannot write " + host_path);
    return true;
}

bool step_start(Run& run, const Step& step)
{
    if (step.words.size() != 1)
        return fail(run, "usage: start");
    if (run.started)
        return fail(run, "the keyboard is already started");
    return scenario_start_keyboard(run);
}

bool step_restart(Run& run, const Step& step)
{
    if (step.words.size() != 1)
        return fail(run, "usage: restart");
    if (!keyboard_stop(run.keyboard, SIGINT, EXIT_TIMEOUT_MS))
        return fail(run, "the keyboard did not stop on SIGINT: " + bench_error());
    run.started = false;
    return scenario_start_keyboard(run);
}

bool step_signal(Run& run, const Step& step)
{
    static const std::pair<const char*, int> signals[] = {
        {"INT", SIGINT}, {"TERM", SIGTERM}, {"SEGV", SIGSEGV}};
    if (step.words.size() == 2)
        for (const auto& [name, number] : signals)
            if (step.words[1].text == name) {
                if (!keyboard_signal(run.keyboard, number))
                    return fail(run, "cannot signal the keyboard: " + bench_error());
                return true;
            }
    return fail(run, "usage: signal INT|TERM|SEGV");
}

// ---- Input --------------------------------------------------------------------

bool check_keys(Run& run, const Step& step, size_t first)
{
    if (step.words.size() <= first)
        return fail(run, "a key name is missing");
    for (size_t i = first; i < step.words.size(); ++i)
        if (step.words[i].quoted || key_names().count(step.words[i].text) == 0)
            return fail(run, "unknown key: " + step.words[i].text);
    return true;
}

// What the key scanner has read of key `name` (see "key seen").
struct KeySight {
    bool seen = false;
    uint64_t row_reads = 0;
};

bool key_sight(Run& run, const std::string& name, KeySight& sight, std::string& seen)
{
    const json reply = json::parse(keyboard_request(run, "key seen " + name, 1000), nullptr, false);
    if (reply.is_discarded() || !reply.value("ok", false) || !reply.contains("row_reads")) {
        seen = "no answer to \"key seen " + name + "\"";
        return false;
    }
    sight.seen = reply.value("seen", false);
    sight.row_reads = reply.value("row_reads", uint64_t{0});
    return true;
}

bool step_press(Run& run, const Step& step)
{
    // press KEY [for MS] [ignored]
    const char* usage = "usage: press KEY [for MS] [ignored]";
    long hold = PRESS_HOLD_MS;
    std::vector<Token> words = step.words;
    const bool ignored = words.size() >= 3 && !words.back().quoted && words.back().text == "ignored";
    if (ignored)
        words.pop_back();
    if (words.size() == 4 && words[2].text == "for") {
        if (!parse_int(words[3], 1, 600000, hold))
            return fail(run, usage);
    } else if (words.size() != 2) {
        return fail(run, usage);
    }
    Step key = step;
    key.words.resize(2);
    if (!check_keys(run, key, 1))
        return false;
    const std::string& name = step.words[1].text;
    // The scanner reads no key while a handler works (a connection, a
    // save), so a press is held until the scanner has read it, and starts
    // only once the scanner has read the rows after the last release:
    // otherwise a press made while the keyboard is busy is lost, or two
    // presses of one key merge into one.
    KeySight sight;
    if (run.release_pending) {
        std::string seen;
        wait_until(KEY_READ_TIMEOUT_MS, [&](std::string& s) {
            return key_sight(run, name, sight, s) && sight.row_reads != run.release_reads;
        }, seen);
        run.release_pending = false; // a keyboard that stays busy fails the press below
    }
    if (!request(run, "key down " + name))
        return false;
    const auto down_at = std::chrono::steady_clock::now();
    std::string seen;
    if (ignored) {
        // A key the keyboard must not take: held for the hold, then it
        // must still be unread.
        std::this_thread::sleep_until(down_at + std::chrono::milliseconds(hold));
        const bool answered = key_sight(run, name, sight, seen);
        if (!request(run, "key up " + name))
            return false;
        if (!answered)
            return fail(run, seen);
        if (sight.seen)
            return fail(run, "the keyboard read key " + name + ", which it should have ignored");
        sleep_ms(PRESS_GAP_MS);
        return true;
    }
    if (!wait_until(KEY_READ_TIMEOUT_MS, [&](std::string& s) { return key_sight(run, name, sight, s) && sight.seen; },
                    seen)) {
        request(run, "key up " + name);
        return fail(run, "the keyboard never read key " + name + " within " +
                             std::to_string(KEY_READ_TIMEOUT_MS) + " ms (" + seen + ")");
    }
    std::this_thread::sleep_until(down_at + std::chrono::milliseconds(hold));
    const std::string line = "key up " + name;
    const json up = json::parse(keyboard_request(run, line), nullptr, false);
    if (up.is_discarded() || !up.value("ok", false))
        return fail(run, "the keyboard refused \"" + line + "\": " + (up.is_discarded() ? "" : up.dump()));
    run.release_pending = true;
    run.release_reads = up.value("row_reads", uint64_t{0});
    sleep_ms(PRESS_GAP_MS);
    return true;
}

bool step_hold(Run& run, const Step& step)
{
    if (!check_keys(run, step, 1))
        return false;
    // All keys in one request, so they go down at the same instant and the
    // scanner never sees one of them alone.
    std::string line = "key down";
    for (size_t i = 1; i < step.words.size(); ++i)
        line += " " + step.words[i].text;
    return request(run, line);
}

bool step_release(Run& run, const Step& step)
{
    if (step.words.size() != 1)
        return fail(run, "usage: release");
    return request(run, "key release-all");
}

// Moves the rocker, the push-button or the stick with `line` ("rocker tele",
// "button down") and waits until the keyboard has read the new position, as
// a press does: the scanner reads no input while a handler works, and a move
// it never saw would leave the next steps racing it (or testing nothing).
// `device` is "rocker", "button" or "stick", `field` the count of reads in
// the panel's replies, and `reads_needed` how many reads after the change show that
// the keyboard has taken the new position.
bool move_and_wait(Run& run, const std::string& device, const std::string& line, const char* field,
                   uint64_t reads_needed = 1)
{
    const auto reads = [&](const std::string& ask, uint64_t& count) {
        const json reply = json::parse(keyboard_request(run, ask, 1000), nullptr, false);
        if (reply.is_discarded() || !reply.value("ok", false) || !reply.contains(field))
            return false;
        count = reply.value(field, uint64_t{0});
        return true;
    };
    uint64_t before = 0;
    if (!reads(line, before))
        return fail(run, "the keyboard refused \"" + line + "\"");
    std::string seen;
    const bool read = wait_until(KEY_READ_TIMEOUT_MS, [&](std::string& s) {
        uint64_t now = before;
        if (!reads(device + " reads", now))
            s = "no answer to \"" + device + " reads\"";
        return now >= before + reads_needed;
    }, seen);
    if (!read)
        return fail(run, "the keyboard never read the " + device + " within " +
                             std::to_string(KEY_READ_TIMEOUT_MS) + " ms" + (seen.empty() ? "" : " (" + seen + ")"));
    return true;
}

bool step_rocker(Run& run, const Step& step)
{
    if (step.words.size() != 2 ||
        (step.words[1].text != "tele" && step.words[1].text != "wide" && step.words[1].text != "off"))
        return fail(run, "usage: rocker tele|wide|off");
    return move_and_wait(run, "rocker", "rocker " + step.words[1].text, "zoom_reads");
}

bool step_button(Run& run, const Step& step)
{
    if (step.words.size() != 2 || (step.words[1].text != "down" && step.words[1].text != "up"))
        return fail(run, "usage: button down|up");
    return move_and_wait(run, "button", "button " + step.words[1].text, "button_reads");
}

// The sampler decides on the stick once every eleven passes, from ten
// samples of each axis: two such rounds after a change hold only the new
// position, so the keyboard has taken it.
constexpr uint64_t STICK_DECISION_READS = 22;

bool step_stick(Run& run, const Step& step)
{
    std::string line = "stick centre";
    if (!(step.words.size() == 2 && step.words[1].text == "centre")) {
        long pan = 0, tilt = 0;
        if (step.words.size() != 3 || !parse_int(step.words[1], -100000, 100000, pan) ||
            !parse_int(step.words[2], 0, 255, tilt))
            return fail(run, "usage: stick PAN TILT | stick centre");
        line = "stick " + std::to_string(pan) + " " + std::to_string(tilt);
    }
    return move_and_wait(run, "stick", line, "stick_reads", STICK_DECISION_READS);
}

bool step_noise(Run& run, const Step& step)
{
    long amplitude = 0;
    if (step.words.size() != 2 || !parse_int(step.words[1], 0, 255, amplitude))
        return fail(run, "usage: noise N");
    return request(run, "noise " + std::to_string(amplitude));
}

bool step_cable(Run& run, const Step& step)
{
    if (step.words.size() != 2 || (step.words[1].text != "pull" && step.words[1].text != "plug"))
        return fail(run, "usage: cable pull|plug");
    if (!cable(run.keyboard, step.words[1].text == "plug"))
        return fail(run, "the cable could not be switched: " + bench_error());
    return true;
}

bool step_dhcp(Run& run, const Step& step)
{
    if (step.words.size() != 2 || step.words[1].quoted || step.words[1].text != "on")
        return fail(run, "usage: dhcp on");
    if (!dhcp_server_start())
        return fail(run, "the DHCP server could not be started: " + bench_error());
    return true;
}

bool step_wait(Run& run, const Step& step)
{
    long ms = 0;
    if (step.words.size() != 2 || !parse_int(step.words[1], 0, 600000, ms))
        return fail(run, "usage: wait MS");
    sleep_ms(static_cast<int>(ms));
    return true;
}

// ---- Expectations ---------------------------------------------------------------

bool expect_lcd(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    long line = 0;
    const bool ok = split_within(step, w, timeout, EXPECT_TIMEOUT_MS);
    const bool starts = w.size() == 5 && w[3].text == "starts" && !w[3].quoted;
    if (!ok || !(w.size() == 4 || starts) || !parse_int(w[2], 1, 2, line) || !w.back().quoted)
        return fail(run, "usage: expect lcd 1|2 [starts] \"TEXT\" [within MS]");
    const std::string want = w.back().text;
    if (!starts && want.size() != 20)
        return fail(run, "a whole LCD line has 20 characters, not " + std::to_string(want.size()) +
                             " (use \"starts\" for the beginning of a line)");
    std::string seen;
    const bool met = wait_until(
        timeout,
        [&](std::string& last) {
            json state;
            if (!fetch_state(run, state, last))
                return false;
            const std::string text = state["lcd"][line - 1].get<std::string>();
            last = "line " + std::to_string(line) + " " + quote(text);
            return starts ? text.compare(0, want.size(), want) == 0 : text == want;
        },
        seen);
    if (met)
        return true;
    return mismatch(run, "line " + std::to_string(line) + (starts ? " starting with " : " ") + quote(want),
                    seen);
}

bool expect_icon(Run& run, const Step& step)
{
    // expect icon [not] N|none|unknown
    std::vector<Token> w;
    int timeout = 0;
    long icon = -1;
    const bool ok = split_within(step, w, timeout, EXPECT_TIMEOUT_MS);
    const bool negated = w.size() == 4 && w[2].text == "not" && !w[2].quoted;
    if (negated)
        w.erase(w.begin() + 2);
    const bool named = w.size() == 3 && (w[2].text == "none" || w[2].text == "unknown");
    if (!ok || w.size() != 3 || (!named && !parse_int(w[2], 0, 24, icon)))
        return fail(run, "usage: expect icon [not] N|none|unknown [within MS]");
    const json want = named ? json(w[2].text) : json(icon);
    std::string seen;
    if (wait_until(
            timeout,
            [&](std::string& last) {
                json state;
                if (!fetch_state(run, state, last))
                    return false;
                last = "icon " + state["icon"].dump();
                return (state["icon"] == want) != negated;
            },
            seen))
        return true;
    return mismatch(run, std::string(negated ? "an icon other than " : "icon ") + want.dump(), seen);
}

bool expect_flag(Run& run, const Step& step, const char* field, const char* usage)
{
    std::vector<Token> w;
    int timeout = 0;
    const bool ok = split_within(step, w, timeout, EXPECT_TIMEOUT_MS);
    if (!ok || w.size() != 3 || (w[2].text != "on" && w[2].text != "off"))
        return fail(run, usage);
    const bool want = w[2].text == "on";
    std::string seen;
    if (wait_until(
            timeout,
            [&](std::string& last) {
                json state;
                if (!fetch_state(run, state, last))
                    return false;
                last = std::string(field) + " " + (state[field].get<bool>() ? "on" : "off");
                return state[field].get<bool>() == want;
            },
            seen))
        return true;
    return mismatch(run, std::string(field) + " " + w[2].text, seen);
}

bool expect_led(Run& run, const Step& step)
{
    return expect_flag(run, step, "led", "usage: expect led on|off [within MS]");
}

bool expect_beeps(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    long beeps = 0;
    const bool ok = split_within(step, w, timeout, EXPECT_TIMEOUT_MS);
    if (!ok || w.size() != 3 || !parse_int(w[2], 0, 1000000, beeps))
        return fail(run, "usage: expect beeps N [within MS]");
    std::string seen;
    if (wait_until(
            timeout,
            [&](std::string& last) {
                json state;
                if (!fetch_state(run, state, last))
                    return false;
                last = std::to_string(state["beeps"].get<long>()) + " beeps";
                return state["beeps"].get<long>() == beeps;
            },
            seen))
        return true;
    return mismatch(run, std::to_string(beeps) + " beeps", seen);
}

bool expect_file(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    const bool ok = split_within(step, w, timeout, EXPECT_TIMEOUT_MS);
    const std::string how = w.size() >= 4 ? w[3].text : std::string();
    const bool shape = (how == "missing" && w.size() == 4) ||
                       ((how == "contains" || how == "equals") && w.size() == 5 && w[4].quoted);
    if (!ok || !shape)
        return fail(run, "usage: expect file PATH contains|equals|missing [\"TEXT\"] [within MS]");
    std::string host_path;
    if (!root_path(run, w[2], host_path))
        return false;
    const std::string want = how == "missing" ? std::string() : w[4].text;
    std::string seen;
    if (wait_until(
            timeout,
            [&](std::string& last) {
                std::ifstream in(host_path, std::ios::binary);
                if (!in) {
                    last = "no file";
                    return how == "missing";
                }
                std::ostringstream text;
                text << in.rdbuf();
                last = quote(text.str());
                if (how == "missing")
                    return false;
                return how == "equals" ? text.str() == want
                                       : text.str().find(want) != std::string::npos;
            },
            seen))
        return true;
    return mismatch(run, how == "missing" ? "no file" : how + " " + quote(want), seen);
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

bool expect_log(Run& run, const Step& step)
{
    // expect log contains|lacks "TEXT" / expect log count N "TEXT"
    std::vector<Token> w;
    int timeout = 0;
    const bool ok = split_within(step, w, timeout, EXPECT_TIMEOUT_MS);
    const std::string how = w.size() >= 3 ? w[2].text : std::string();
    long count = -1;
    const bool shape =
        ((how == "contains" || how == "lacks" || how == "matches") && w.size() == 4 && w[3].quoted) ||
        (how == "count" && w.size() == 5 && parse_int(w[3], 0, 1000000, count) && w[4].quoted);
    if (!ok || !shape)
        return fail(run, "usage: expect log contains|lacks|matches \"TEXT\" | expect log count N \"TEXT\" "
                         "[within MS]");
    const std::string want = w.back().text;
    if (how == "matches") {
        // A line of the log holds a match of the (ECMAScript) expression.
        std::regex pattern;
        try {
            pattern = std::regex(want);
        } catch (const std::regex_error& e) {
            return fail(run, "not a regular expression: " + quote(want) + ": " + e.what());
        }
        std::string seen;
        if (wait_until(
                timeout,
                [&](std::string& last) {
                    last = "no line that matches";
                    std::istringstream log(keyboard_log_since_start(run));
                    for (std::string line; std::getline(log, line);)
                        if (std::regex_search(line, pattern))
                            return true;
                    return false;
                },
                seen))
            return true;
        return mismatch(run, "a line matching " + quote(want) + " in the log", seen);
    }
    if (how == "lacks") {
        // Absent now (and, with "within", for the whole time).
        std::string seen;
        const bool appeared = wait_until(
            timeout == EXPECT_TIMEOUT_MS ? 0 : timeout,
            [&](std::string& last) {
                last = "it in the log";
                return keyboard_log_since_start(run).find(want) != std::string::npos;
            },
            seen);
        return appeared ? mismatch(run, "no " + quote(want) + " in the log", seen) : true;
    }
    std::string seen;
    if (wait_until(
            timeout,
            [&](std::string& last) {
                const size_t n = count_of(keyboard_log_since_start(run), want);
                last = std::to_string(n) + " times";
                return how == "contains" ? n > 0 : n == static_cast<size_t>(count);
            },
            seen))
        return true;
    return mismatch(run,
                    how == "contains" ? quote(want) + " in the log"
                                      : quote(want) + " " + std::to_string(count) + " times",
                    seen);
}

bool expect_exit(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout = 0;
    long status = 0;
    const bool ok = split_within(step, w, timeout, EXIT_TIMEOUT_MS);
    if (!ok || w.size() != 3 || !parse_int(w[2], 0, 255, status))
        return fail(run, "usage: expect exit N [within MS]");
    const int got = keyboard_wait_exit(run.keyboard, timeout);
    if (got == status) {
        run.started = false;
        return true;
    }
    return mismatch(run, "exit status " + std::to_string(status),
                    got < 0 ? std::string("still running") : "exit status " + std::to_string(got));
}

struct Builtin {
    const char* name;
    StepFunction function;
    bool before_start;
};

const Builtin kBuiltins[] = {
    {"put", step_put, true},
    {"start", step_start, true},
    {"restart", step_restart, false},
    {"signal", step_signal, false},
    {"press", step_press, false},
    {"hold", step_hold, false},
    {"release", step_release, false},
    {"rocker", step_rocker, false},
    {"button", step_button, false},
    {"stick", step_stick, false},
    {"noise", step_noise, false},
    {"cable", step_cable, true},
    {"dhcp", step_dhcp, true},
    {"wait", step_wait, false},
    {"expect lcd", expect_lcd, false},
    {"expect icon", expect_icon, false},
    {"expect led", expect_led, false},
    {"expect beeps", expect_beeps, false},
    {"expect file", expect_file, true},
    {"expect log", expect_log, false},
    {"expect exit", expect_exit, false},
};

const bool kRegistered = [] {
    for (const Builtin& b : kBuiltins)
        scenario_register_step(b.name, b.function, b.before_start);
    return true;
}();

}  // namespace
