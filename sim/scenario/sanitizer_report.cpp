// Finding a sanitizer's report in a program's log.
#include "sim/scenario/scenario.h"

#include <regex>
#include <sstream>

namespace {

// The first line of a report by AddressSanitizer, LeakSanitizer,
// ThreadSanitizer or UndefinedBehaviorSanitizer, and their closing summary.
bool starts_a_report(const std::string& line)
{
    static const std::regex report(
        "^(WARNING: ThreadSanitizer: |==[0-9]+==ERROR: [A-Za-z]+Sanitizer|SUMMARY: [A-Za-z]+Sanitizer: |"
        "[^ ]+:[0-9]+:[0-9]+: runtime error: )");
    return std::regex_search(line, report);
}

} // namespace

std::string sanitizer_report(const std::string& log, size_t max_lines)
{
    std::istringstream in(log);
    std::string excerpt;
    size_t kept = 0;
    for (std::string line; std::getline(in, line);) {
        if (kept == 0 && !starts_a_report(line))
            continue;
        if (kept == max_lines)
            break;
        excerpt += line + "\n";
        ++kept;
    }
    return excerpt;
}
