// A throw-away device root for the settings tests.
#pragma once

#include "sim/backend/test_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace settings_test {

// Values of the factory settings file the tests install.
inline const char* const kFactoryDefaults =
    "sPPPoEPassword pppoe-846\n"
    "ddnsaddress ddns.example.net\n"
    "ddnsUser user\n"
    "ddnsPassword ddns-846\n"
    "mddnsaddress mddns.example.net\n"
    "mddnsPassword mddns-846\n"
    "CurrentDevicePswd camera-846\n"
    "adminPassword admin-pw\n";

class TempRoot {
public:
    TempRoot()
    {
        char pattern[] = "/tmp/nk-config-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::create_directories(dir_ + "/mnt/mtd");
        std::filesystem::create_directories(dir_ + "/etc");
        std::filesystem::create_directories(dir_ + "/web/html");
        write("/etc/factory_defaults", kFactoryDefaults);
        nk_set_root(dir_.c_str());
    }
    ~TempRoot()
    {
        nk_set_root("/");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    std::string host(const std::string& device_path) const { return dir_ + device_path; }

    void write(const std::string& device_path, const std::string& contents) const
    {
        std::ofstream(host(device_path), std::ios::binary | std::ios::trunc) << contents;
    }
    std::string read(const std::string& device_path) const
    {
        std::ifstream in(host(device_path), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& device_path) const { return std::filesystem::exists(host(device_path)); }
    void remove(const std::string& device_path) const { std::filesystem::remove(host(device_path)); }
    unsigned mode(const std::string& device_path) const
    {
        struct stat st {};
        ::stat(host(device_path).c_str(), &st);
        return st.st_mode & 07777;
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// The "key value" lines of a settings file, in file order.
inline std::vector<std::pair<std::string, std::string>> parse_lines(const std::string& contents)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(contents);
    std::string line;
    while (std::getline(in, line)) {
        auto sep = line.find(' ');
        if (sep == std::string::npos)
            lines.emplace_back(line, "");
        else
            lines.emplace_back(line.substr(0, sep), line.substr(sep + 1));
    }
    return lines;
}

inline std::map<std::string, std::string> parse_map(const std::string& contents)
{
    std::map<std::string, std::string> m;
    for (auto& kv : parse_lines(contents))
        m.emplace(kv.first, kv.second);  // the first line of a key wins
    return m;
}

} // namespace settings_test
