// Running one scenario file on a fresh bench.
#include "sim/scenario/scenario.h"

#include "sim/bench/bench.h"
#include "sim/bench/control_client.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

struct StepKind {
    StepFunction function = nullptr;
    bool before_start = false;
};

std::map<std::string, StepKind>& step_table()
{
    static std::map<std::string, StepKind> table;
    return table;
}

std::string step_name(const Step& step)
{
    if (step.words.empty())
        return std::string();
    std::string name = step.words[0].text;
    if (name == "expect" && step.words.size() > 1)
        name += " " + step.words[1].text;
    return name;
}

long file_size(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// What the keyboard shows now, and its last log lines, for a failure report.
std::string situation(const Run& run)
{
    std::ostringstream out;
    if (run.started) {
        const std::string reply = keyboard_request(run, "state", 1000);
        const auto state = nlohmann::json::parse(reply, nullptr, false);
        if (!state.is_discarded() && state.value("ok", false)) {
            out << "  lcd 1: \"" << state["lcd"][0].get<std::string>() << "\"\n";
            out << "  lcd 2: \"" << state["lcd"][1].get<std::string>() << "\"\n";
            out << "  icon: " << state["icon"].dump() << "\n";
        } else {
            out << "  state: " << reply << "\n";
        }
    } else {
        out << "  (the keyboard was not started)\n";
    }
    std::vector<std::string> lines;
    std::istringstream log(keyboard_log_since_start(run));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    const size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
    out << "  last log lines:\n";
    for (size_t i = from; i < lines.size(); ++i)
        out << "    | " << lines[i] << "\n";
    return out.str();
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A sanitizer report in the log of the keyboard (every start) or of a host
// (the simulated cameras) fails the scenario, whatever the steps saw.
std::string sanitizer_failure(const std::string& state_dir)
{
    std::vector<std::pair<std::string, std::string>> logs = {{"the keyboard's log", state_dir + "/kb1/keyboard.log"}};
    std::error_code ec;
    for (const auto& host : std::filesystem::directory_iterator(state_dir + "/hosts", ec))
        logs.emplace_back("host " + host.path().filename().string() + "'s log", host.path().string() + "/output.log");
    for (const auto& log : logs) {
        const std::string excerpt = sanitizer_report(read_whole(log.second));
        if (excerpt.empty())
            continue;
        std::string out = "  " + log.first + " holds a sanitizer report (" + log.second + "):\n";
        std::istringstream lines(excerpt);
        for (std::string line; std::getline(lines, line);)
            out += "    | " + line + "\n";
        return out;
    }
    return std::string();
}

}  // namespace

void scenario_register_step(const std::string& name, StepFunction function, bool before_start)
{
    step_table()[name] = StepKind{function, before_start};
}

std::string keyboard_request(const Run& run, const std::string& line, int timeout_ms)
{
    return control_request(keyboard_state_dir(run.keyboard), line, timeout_ms);
}

std::string keyboard_log_since_start(const Run& run)
{
    std::ifstream in(keyboard_log_path(run.keyboard), std::ios::binary);
    if (!in)
        return std::string();
    in.seekg(run.log_offset);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool wait_until(int timeout_ms, const std::function<bool(std::string&)>& check, std::string& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (check(seen))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string scenario_file_path(const Step& step, const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    const size_t slash = step.file.rfind('/');
    return (slash == std::string::npos ? std::string(".") : step.file.substr(0, slash)) + "/" + path;
}

bool split_within(const Step& step, std::vector<Token>& words, int& timeout_ms, int default_ms)
{
    words = step.words;
    timeout_ms = default_ms;
    const size_t n = words.size();
    if (n >= 2 && !words[n - 2].quoted && words[n - 2].text == "within") {
        char* end = nullptr;
        const long ms = std::strtol(words[n - 1].text.c_str(), &end, 10);
        if (words[n - 1].quoted || *end != '\0' || ms < 0 || ms > 600000)
            return false;
        timeout_ms = static_cast<int>(ms);
        words.resize(n - 2);
    }
    return true;
}

bool scenario_start_keyboard(Run& run)
{
    run.log_offset = file_size(keyboard_log_path(run.keyboard));
    if (!keyboard_start(run.keyboard)) {
        run.failure = "  the keyboard could not be started: " + bench_error() + "\n";
        return false;
    }
    run.started = true;
    std::string seen;
    const bool up = wait_until(
        5000,
        [&](std::string& last) {
            last = keyboard_request(run, "ping", 500);
            return last.find("\"ok\":true") != std::string::npos;
        },
        seen);
    if (!up) {
        run.failure = "  expected: the keyboard's control socket to answer\n  saw:      " + seen + "\n";
        return false;
    }
    return true;
}

bool scenario_run(const std::vector<Step>& steps, const std::string& state_dir, std::string& report)
{
    // Every step must be known before anything is started.
    for (const Step& step : steps) {
        if (step_table().count(step_name(step)) == 0) {
            report = step.file + ":" + std::to_string(step.line) + ": unknown step: " +
                     trim(step.source) + "\n";
            return false;
        }
    }

    BenchOptions options;
    options.state_dir = state_dir;
    options.keyboards = 1;
    options.start_keyboards = false;
    if (!bench_start(options)) {
        report = "  the bench could not be started: " + bench_error() + "\n";
        return false;
    }

    Run run;
    bool passed = true;
    for (const Step& step : steps) {
        const StepKind& kind = step_table()[step_name(step)];
        run.failure.clear();
        bool ok = true;
        if (!kind.before_start && !run.started)
            ok = scenario_start_keyboard(run);
        if (ok)
            ok = kind.function(run, step);
        if (!ok) {
            report = step.file + ":" + std::to_string(step.line) + ": " + trim(step.source) + "\n" +
                     run.failure + situation(run);
            passed = false;
            break;
        }
    }
    bench_stop(3000);
    const std::string found = sanitizer_failure(state_dir);
    if (!found.empty()) {
        if (passed && !steps.empty())
            report = steps.back().file + ": after the last step\n";
        report += found;
        passed = false;
    }
    return passed;
}
