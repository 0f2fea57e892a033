// Reading scenario files.
#include "sim/scenario/scenario.h"

#include <fstream>
#include <set>

bool scenario_tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error)
{
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            Token token;
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    token.text += d;
                    continue;
                }
                if (i >= line.size())
                    break;
                const char e = line[i++];
                if (e == 'n')
                    token.text += '\n';
                else if (e == 'r')
                    token.text += '\r';
                else if (e == '"' || e == '\\')
                    token.text += e;
                else {
                    error = std::string("unknown escape \\") + e;
                    return false;
                }
            }
            if (!closed) {
                error = "text without its closing quote";
                return false;
            }
            tokens.push_back(token);
        } else {
            Token token;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '"')
                token.text += line[i++];
            if (token.text.find('#') != std::string::npos) {
                // A comment directly after a word.
                token.text.erase(token.text.find('#'));
                if (!token.text.empty())
                    tokens.push_back(token);
                break;
            }
            tokens.push_back(token);
        }
    }
    return true;
}

namespace {

std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool load(const std::string& path, std::vector<Step>& steps, std::string& error,
          std::set<std::string>& open_files)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    if (!open_files.insert(path).second) {
        error = path + ": includes itself";
        return false;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        Step step;
        step.file = path;
        step.line = number;
        step.source = text;
        std::string why;
        if (!scenario_tokenize(text, step.words, why)) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        if (step.words.empty())
            continue;
        if (step.words[0].text == "include" && !step.words[0].quoted) {
            if (step.words.size() != 2) {
                error = path + ":" + std::to_string(number) + ": include needs one file name";
                return false;
            }
            std::string name = step.words[1].text;
            if (name.empty() || name[0] != '/')
                name = directory_of(path) + "/" + name;
            if (!load(name, steps, error, open_files))
                return false;
            continue;
        }
        steps.push_back(step);
    }
    open_files.erase(path);
    return true;
}

}  // namespace

bool scenario_load(const std::string& path, std::vector<Step>& steps, std::string& error)
{
    steps.clear();
    std::set<std::string> open_files;
    return load(path, steps, error, open_files);
}
