// Scenario steps for simulated cameras:
//   camera NAME ADDR PORT [OPTION...]        declare and start (before `start`)
//   camera NAME set OPTION...                change settings
//   camera NAME stop | start                 switch it off or on
//   expect camera NAME got OPERATION [ARG=VALUE...] [within MS]
//   expect camera NAME not OPERATION
// OPTION is key=value (user=, pass=, manufacturer=, delay=MS, clock=+S, ...)
// or a bare fault mode (silent, garbage, huge, http500).
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bench/bench.h"
#include "sim/bench/cameras.h"
#include "sim/scenario/scenario.h"

namespace {

using nlohmann::json;

bool fail(Run& run, const std::string& message)
{
    run.failure = "  " + message + "\n";
    return false;
}

std::vector<std::string> texts(const std::vector<Token>& tokens, std::size_t from)
{
    std::vector<std::string> out;
    for (std::size_t i = from; i < tokens.size(); ++i)
        out.push_back(tokens[i].text);
    return out;
}

bool step_camera(Run& run, const Step& step)
{
    const auto& w = step.words;
    if (w.size() < 3)
        return fail(run, "camera NAME ADDR PORT [OPTION...] | camera NAME set|stop|start ...");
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
    if (w.size() < 4)
        return fail(run, "camera NAME ADDR PORT [OPTION...]");
    char* end = nullptr;
    long port = std::strtol(w[3].text.c_str(), &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return fail(run, "bad camera port " + w[3].text);
    return camera_add(name, what, static_cast<int>(port), texts(w, 4)) || fail(run, bench_error());
}

// The requests of `name`'s log whose operation is `operation`.
std::vector<json> requests(const std::string& name, const std::string& operation)
{
    std::vector<json> out;
    std::ifstream in(camera_log_path(name));
    std::string line;
    while (std::getline(in, line)) {
        json j = json::parse(line, nullptr, false);
        if (j.is_object() && j.value("operation", "") == operation)
            out.push_back(j);
    }
    return out;
}

bool matches(const json& request, const std::vector<std::string>& args)
{
    const json& given = request.contains("args") ? request["args"] : json::object();
    for (const std::string& arg : args) {
        auto eq = arg.find('=');
        std::string key = arg.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (key == "auth") {
            if (request.value("auth", "") != value)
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

bool expect_camera(Run& run, const Step& step)
{
    std::vector<Token> words;
    int timeout_ms = EXPECT_TIMEOUT_MS;
    if (!split_within(step, words, timeout_ms, EXPECT_TIMEOUT_MS))
        return fail(run, "bad within");
    if (words.size() < 5 || (words[3].text != "got" && words[3].text != "not"))
        return fail(run, "expect camera NAME got|not OPERATION [ARG=VALUE...]");
    const std::string name = words[2].text;
    const std::string operation = words[4].text;
    const std::vector<std::string> args = texts(words, 5);
    if (camera_log_path(name).empty())
        return fail(run, bench_error());
    std::string seen;
    if (words[3].text == "not") {
        auto found = requests(name, operation);
        if (found.empty())
            return true;
        run.failure = "  expected: no " + operation + " request\n  saw:      " + found.front().dump() + "\n";
        return false;
    }
    bool ok = wait_until(timeout_ms, [&](std::string& s) {
        auto found = requests(name, operation);
        for (const json& r : found)
            if (matches(r, args))
                return true;
        s = found.empty() ? "no " + operation + " request" : found.back().dump();
        return false;
    }, seen);
    if (!ok) {
        std::string expected = operation;
        for (const auto& a : args)
            expected += " " + a;
        run.failure = "  expected: " + expected + "\n  saw:      " + seen + "\n";
    }
    return ok;
}

const bool kRegistered = [] {
    scenario_register_step("camera", step_camera, true);
    scenario_register_step("expect camera", expect_camera, true);
    return true;
}();

}  // namespace
