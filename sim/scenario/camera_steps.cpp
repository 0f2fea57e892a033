// Scenario steps for simulated cameras:
//   camera NAME ADDR PORT [OPTION...]        declare and start (before `start`)
//   camera NAME set OPTION...                change settings
//   camera NAME stop | start                 switch it off or on
//   camera NAME clear                        later expectations look past here
//   expect camera NAME got OPERATION [ARG=VALUE...] [within MS]
//   expect camera NAME not OPERATION [ARG=VALUE...] [within MS]
//   expect camera NAME count N OPERATION [ARG=VALUE...] [within MS]
//   expect camera NAME body OPERATION "FILE" [within MS]
// OPTION is key=value (user=, pass=, manufacturer=, delay=MS, clock=+S, ...)
// or a bare fault mode (silent, garbage, huge, http500, trickle).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "onvif/request_check.h"
#include "sim/bench/bench.h"
#include "sim/bench/cameras.h"
#include "sim/scenario/scenario.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Where the requests a camera's expectations look at begin, as byte
// offsets in its log (0: since the camera started): after the last
// `camera NAME clear` for every operation, and for `count` after the last
// count of the same operation, so that counting one operation never hides
// another one's requests that came meanwhile.
struct Marks {
    std::streamoff cleared = 0;
    std::map<std::string, std::streamoff> counted;  // by operation
};
std::map<std::string, Marks> g_marks;  // by log path

bool fail(Run& run, const std::string& message)
{
    run.failure = "  " + message + "\n";
    return false;
}

// The words from `from` on; KEY= followed by a text in quotes is one word
// (state.pattern="recording Pattern_1", manufacturer="Big Cam").
std::vector<std::string> texts(const std::vector<Token>& tokens, std::size_t from)
{
    std::vector<std::string> out;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (!tokens[i].quoted && !t.empty() && t.back() == '=' && i + 1 < tokens.size() && tokens[i + 1].quoted)
            out.push_back(t + tokens[++i].text);
        else
            out.push_back(t);
    }
    return out;
}

bool step_camera(Run& run, const Step& step)
{
    const auto& w = step.words;
    if (w.size() < 3)
        return fail(run, "camera NAME ADDR PORT [OPTION...] | camera NAME set|stop|start|clear ...");
    const std::string& name = w[1].text;
    const std::string& what = w[2].text;
    if (what == "set") {
        if (w.size() < 4)
            return fail(run, "camera NAME set OPTION...");
        return camera_set(name, texts(w, 3)) || fail(run, bench_error());
    }
    if (what == "stop" && w.size() == 3)
        return camera_stop(name) || fail(run, bench_error());
    if (what == "start" && w.size() == 3)
        return camera_start(name) || fail(run, bench_error());
    if (what == "clear" && w.size() == 3) {
        const std::string path = camera_log_path(name);
        if (path.empty())
            return fail(run, bench_error());
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        g_marks[path] = Marks{ec ? 0 : static_cast<std::streamoff>(size), {}};
        return true;
    }
    if (w.size() < 4)
        return fail(run, "camera NAME ADDR PORT [OPTION...]");
    char* end = nullptr;
    long port = std::strtol(w[3].text.c_str(), &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return fail(run, "bad camera port " + w[3].text);
    return camera_add(name, what, static_cast<int>(port), texts(w, 4)) || fail(run, bench_error());
}

// The requests of `name`'s log whose operation is `operation`, since the
// last clear (and, with `counted`, the last count of that operation);
// `end` gets the offset after the last whole line read.
std::vector<json> requests(const std::string& name, const std::string& operation, bool counted = false,
                           std::streamoff* end = nullptr)
{
    std::vector<json> out;
    const std::string path = camera_log_path(name);
    const Marks& marks = g_marks[path];
    std::streamoff at = marks.cleared;
    if (counted && marks.counted.count(operation))
        at = std::max(at, marks.counted.at(operation));
    std::ifstream in(path);
    in.seekg(at);
    std::string line;
    while (std::getline(in, line) && !in.eof()) {
        at += static_cast<std::streamoff>(line.size()) + 1;
        json j = json::parse(line, nullptr, false);
        if (j.is_object() && j.value("operation", "") == operation)
            out.push_back(j);
    }
    if (end)
        *end = at;
    return out;
}

// ARG=VALUE: the argument has that text (numbers are logged with every
// digit of the 32-bit float the camera read: 0.06 is -0.0599999987);
// ARG=absent: the request lacks it; ARG alone: it is there; auth=RESULT:
// the token check's result; http=RESULT: its HTTP authentication
// ("challenged", "MD5", "SHA-256", ...; none when there was none);
// port=N: the camera's port it came to;
// state.FIELD=VALUE: the camera's state after the request (state.pan=1,
// state.velocity.pan=0, state.presets=["preset3"]).
// The field at the dotted `path` of the camera's state after the request
// ("pan", "velocity.pan"), or nullptr.
const json* state_field(const json& request, const std::string& path)
{
    const json* at = request.contains("state") ? &request["state"] : nullptr;
    std::size_t from = 0;
    while (at) {
        const std::size_t dot = path.find('.', from);
        const std::string name = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        at = at->is_object() && at->contains(name) ? &(*at)[name] : nullptr;
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    return at;
}

bool matches(const json& request, const std::vector<std::string>& args)
{
    const json& given = request.contains("args") ? request["args"] : json::object();
    for (const std::string& arg : args) {
        auto eq = arg.find('=');
        std::string key = arg.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (key == "auth" || key == "port" || key == "http") {
            // http=none: the request involved no HTTP authentication.
            const json& v = request.contains(key) ? request[key] : key == "http" ? json("none") : json();
            if ((v.is_string() ? v.get<std::string>() : v.dump()) != value)
                return false;
            continue;
        }
        if (key.rfind("state.", 0) == 0) {
            const json* v = state_field(request, key.substr(6));
            if (!v || (v->is_string() ? v->get<std::string>() : v->dump()) != value)
                return false;
            continue;
        }
        if (value == "absent") {
            if (given.contains(key))
                return false;
            continue;
        }
        if (!given.contains(key))
            return false;
        const json& v = given[key];
        std::string text = v.is_string() ? v.get<std::string>() : v.dump();
        if (eq != std::string::npos && text != value)
            return false;
    }
    return true;
}

std::vector<json> matching(const std::vector<json>& found, const std::vector<std::string>& args)
{
    std::vector<json> out;
    for (const json& r : found)
        if (matches(r, args))
            out.push_back(r);
    return out;
}

std::string wanted(const std::string& operation, const std::vector<std::string>& args)
{
    std::string text = operation;
    for (const auto& a : args)
        text += " " + a;
    return text;
}

bool mismatch(Run& run, const std::string& expected, const std::string& seen)
{
    run.failure = "  expected: " + expected + "\n  saw:      " + seen + "\n";
    return false;
}

// expect camera NAME not OPERATION [ARG=VALUE...] [within MS]: none now
// (with `within`, none for MS).
bool expect_none(Run& run, const std::string& name, const std::string& operation,
                 const std::vector<std::string>& args, int timeout_ms)
{
    std::string seen;
    const bool appeared = wait_until(timeout_ms, [&](std::string& last) {
        auto found = matching(requests(name, operation), args);
        if (!found.empty())
            last = found.front().dump();
        return !found.empty();
    }, seen);
    return appeared ? mismatch(run, "no " + wanted(operation, args), seen) : true;
}

// expect camera NAME count N OPERATION [ARG=VALUE...] [within MS]: waits
// until N have come, then there must be exactly N; the operation's mark
// moves past what was read. A count of 0 with `within` holds for MS, as
// `not ... within` does (`hold`): none may come meanwhile.
bool expect_count(Run& run, const std::string& name, long count, const std::string& operation,
                  const std::vector<std::string>& args, int timeout_ms, bool hold)
{
    std::string seen;
    std::streamoff end = 0;
    std::vector<json> found;
    wait_until(timeout_ms, [&](std::string&) {
        found = matching(requests(name, operation, true, &end), args);
        return hold ? !found.empty() : static_cast<long>(found.size()) >= count;
    }, seen);
    g_marks[camera_log_path(name)].counted[operation] = end;
    if (static_cast<long>(found.size()) == count)
        return true;
    seen = std::to_string(found.size());
    for (const json& r : found)
        seen += "\n            " + r.dump();
    if (found.empty()) {
        auto all = requests(name, operation, true);
        seen += all.empty() ? " (no " + operation + " at all)" : " (last " + operation + ": " + all.back().dump() + ")";
    }
    return mismatch(run, std::to_string(count) + " x " + wanted(operation, args), seen);
}

// The last raw request of `operation` that camera `name` kept, "" if none.
std::string last_raw_request(const std::string& name, const std::string& operation)
{
    const fs::path raw_dir = fs::path(camera_log_path(name)).parent_path() / "raw";
    const std::string suffix = "-" + operation + ".txt";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(raw_dir, ec)) {
        const std::string file = e.path().filename().string();
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(e.path());
    }
    if (files.empty())
        return std::string();
    std::ifstream in(*std::max_element(files.begin(), files.end()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// expect camera NAME body OPERATION "FILE": the SOAP Body of the last such
// request, one element a line, equals FILE (relative to the scenario file);
// NK_UPDATE_GOLDEN=1 writes FILE instead.
bool expect_body(Run& run, const Step& step, const std::vector<Token>& words, int timeout_ms)
{
    if (words.size() != 6)
        return fail(run, "expect camera NAME body OPERATION \"FILE\"");
    const std::string name = words[2].text, operation = words[4].text;
    const std::string golden = scenario_file_path(step, words[5].text);
    std::string body, seen;
    wait_until(timeout_ms, [&](std::string&) {
        body = xml_one_element_a_line(soap_body_of(last_raw_request(name, operation)));
        return body != "\n";
    }, seen);
    if (std::getenv("NK_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << body;
        return true;
    }
    std::ifstream in(golden, std::ios::binary);
    const std::string expected(std::istreambuf_iterator<char>(in), {});
    if (body == expected)
        return true;
    return mismatch(run, "the body of " + golden + " (NK_UPDATE_GOLDEN=1 rewrites it):\n" + expected,
                    body == "\n" ? "no " + operation + " request" : "\n" + body);
}

bool expect_camera(Run& run, const Step& step)
{
    std::vector<Token> words;
    int timeout_ms = EXPECT_TIMEOUT_MS;
    if (!split_within(step, words, timeout_ms, EXPECT_TIMEOUT_MS))
        return fail(run, "bad within");
    const std::string how = words.size() > 3 ? words[3].text : "";
    if (how == "body")
        return expect_body(run, step, words, timeout_ms);
    long count = -1;
    if (how == "count") {
        char* stop = nullptr;
        count = words.size() > 4 ? std::strtol(words[4].text.c_str(), &stop, 10) : -1;
        if (words.size() < 6 || *stop != '\0' || count < 0)
            return fail(run, "expect camera NAME count N OPERATION [ARG=VALUE...]");
        words.erase(words.begin() + 4);
    }
    if (words.size() < 5 || (how != "got" && how != "not" && how != "count"))
        return fail(run, "expect camera NAME got|not|count [N] OPERATION [ARG=VALUE...] [within MS]");
    const std::string name = words[2].text;
    const std::string operation = words[4].text;
    const std::vector<std::string> args = texts(words, 5);
    if (camera_log_path(name).empty())
        return fail(run, bench_error());
    if (how == "not")
        return expect_none(run, name, operation, args, timeout_ms == EXPECT_TIMEOUT_MS ? 0 : timeout_ms);
    if (how == "count")
        return expect_count(run, name, count, operation, args, timeout_ms,
                            count == 0 && timeout_ms != EXPECT_TIMEOUT_MS);
    std::string seen;
    bool ok = wait_until(timeout_ms, [&](std::string& s) {
        auto found = requests(name, operation);
        if (!matching(found, args).empty())
            return true;
        s = found.empty() ? "no " + operation + " request" : found.back().dump();
        return false;
    }, seen);
    return ok || mismatch(run, wanted(operation, args), seen);
}

const bool kRegistered = [] {
    scenario_register_step("camera", step_camera, true);
    scenario_register_step("expect camera", expect_camera, true);
    return true;
}();

}  // namespace
