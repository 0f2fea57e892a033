#include "sim/bench/bench_summary.h"

#include <algorithm>
#include <sstream>

#include "sim/bench/bench.h"

namespace {

// Pads the cells of each column to the column's widest cell.
std::string table(const std::vector<std::vector<std::string>>& rows, const std::string& indent)
{
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            width.resize(std::max(width.size(), row.size()));
            width[c] = std::max(width[c], row[c].size());
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c] + std::string(width[c] - row[c].size() + 2, ' ') : row[c];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::string bench_summary_text(const BenchSummary& s)
{
    std::string out = "nk-bench: ready\n";
    if (!s.cameras.empty()) {
        out += "  cameras (type the user and password on the keyboard to add one):\n";
        std::vector<std::vector<std::string>> rows;
        for (const BenchCameraInfo& c : s.cameras)
            rows.push_back({c.name, c.address + ":" + std::to_string(c.port), "user " + c.user,
                            "password " + c.password, c.manufacturer + " " + c.model});
        out += table(rows, "    ");
    }
    std::vector<std::vector<std::string>> rows;
    for (const BenchSummaryKeyboard& k : s.keyboards)
        rows.push_back({"keyboard " + std::to_string(k.number),
                        k.address.empty() ? "(no address yet)" : k.address, "log " + k.log_path});
    out += table(rows, "  ");
    if (!s.panel_url.empty())
        out += "  panel: open " + s.panel_url + " in a browser" +
               (s.keyboards.size() > 1 ? " (?kb=N for keyboard N)" : "") + "\n";
    out += "  Ctrl-C stops the bench and removes what it made.\n";
    if (!s.following)
        out += "  The firmware's output is in the keyboard logs and the panel's diagnostic pane;\n"
               "  nk-bench --follow (make sim ARGS=--follow) shows it here as well.\n";
    return out;
}

std::string keyboard_address(int i)
{
    std::string out;
    if (keyboard_exec(i, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"}, &out, 2000) != 0)
        return std::string();
    // "2: eth0    inet 192.168.1.142/24 brd ... scope global eth0 ..."
    std::istringstream words(out);
    std::string word;
    while (words >> word)
        if (word == "inet" && words >> word)
            return word.substr(0, word.find('/'));
    return std::string();
}
