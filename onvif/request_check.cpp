#include "onvif/request_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string soap_body_of(const std::string& raw)
{
    const std::string open = "<SOAP-ENV:Body>", close = "</SOAP-ENV:Body>";
    const auto from = raw.find(open);
    const auto to = raw.find(close);
    if (from == std::string::npos || to == std::string::npos || to < from)
        return std::string();
    return raw.substr(from, to + close.size() - from);
}

std::string xml_one_element_a_line(const std::string& xml)
{
    enum { none, start, end, text } last = none;
    std::string out;
    int depth = 0;
    auto new_line = [&] {
        if (!out.empty())
            out += '\n';
        out.append(static_cast<std::size_t>(2 * depth), ' ');
    };
    for (std::size_t i = 0; i < xml.size();) {
        if (xml[i] != '<') {
            std::size_t next = xml.find('<', i);
            if (next == std::string::npos)
                next = xml.size();
            out += xml.substr(i, next - i);
            last = text;
            i = next;
            continue;
        }
        std::size_t close = xml.find('>', i);
        if (close == std::string::npos)
            close = xml.size() - 1;
        const std::string tag = xml.substr(i, close + 1 - i);
        i = close + 1;
        if (tag.compare(0, 2, "</") == 0) {
            --depth;
            if (last != start && last != text)
                new_line();
            out += tag;
            last = end;
        } else {
            new_line();
            out += tag;
            const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
            if (!empty)
                ++depth;
            last = empty ? end : start;
        }
    }
    return out + "\n";
}

std::string http_exchange(int port, const std::string& raw)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

SchemaCheck check_requests(const std::vector<std::string>& paths, const std::string& password)
{
    SchemaCheck result;
    const char* env = std::getenv("NK_ONVIF_CHECK");
    const fs::path tool = fs::path(env && *env ? env : NK_ONVIF_CHECK_DIR) / "check-requests";
    if (!fs::exists(tool)) {
        result.output = "no schema checker at " + tool.string() + " (set NK_ONVIF_CHECK to its folder)";
        return result;
    }
    char out_path[] = "/tmp/nk-check-requests-XXXXXX";
    const int out = mkstemp(out_path);
    if (out < 0) {
        result.output = "no temporary file";
        return result;
    }
    std::vector<std::string> args = {tool.string(), "--password", password};
    args.insert(args.end(), paths.begin(), paths.end());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    ::close(out);
    std::ifstream in(out_path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(out_path);
    result.output = text.str();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 2: a usage error, or no xmllint (libxml2-utils) to run the schemas.
    if (pid < 0 || code == 127 || (code == 2 && result.output.find("xmllint") != std::string::npos))
        return result;
    result.ran = true;
    result.passed = code == 0;
    return result;
}

std::string check_requests_summary(const SchemaCheck& check)
{
    const std::string& out = check.output;
    const std::size_t end = out.size() >= 2 ? out.size() - 2 : 0;
    const std::size_t start = out.rfind('\n', end);
    return start == std::string::npos ? out : out.substr(start + 1);
}
