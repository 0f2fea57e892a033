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

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// A flash that cannot take writes, for the life of the object: the whole
// test root mounted read-only, or /mnt/mtd a tiny file system filled up.
// Uses a mount namespace of the test process's own (root only); ok() is
// false with why() set where that cannot be made.
class FaultyFlash {
public:
    enum Kind { read_only, full };

    FaultyFlash(const TempRoot& root, Kind kind) { ok_ = make(root, kind); }
    ~FaultyFlash()
    {
        if (mounted_)
            ::umount2(target_.c_str(), MNT_DETACH);
    }
    FaultyFlash(const FaultyFlash&) = delete;
    FaultyFlash& operator=(const FaultyFlash&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    // Mounts made from here on stay in this process.
    static bool private_mounts()
    {
        static const bool made =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return made;
    }
    bool fail(const char* what)
    {
        why_ = std::string(what) + ": " + std::strerror(errno);
        return false;
    }

    bool make(const TempRoot& root, Kind kind)
    {
        if (!private_mounts())
            return fail("no mount namespace of its own (needs root)");
        if (kind == read_only) {
            target_ = root.dir();
            if (::mount(target_.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return fail("bind mount");
            mounted_ = true;
            if (::mount(nullptr, target_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return fail("read-only remount");
            return true;
        }
        // The files already on the flash are kept on the small one.
        target_ = root.host("/mnt/mtd");
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(target_)) {
            const std::string name = entry.path().filename().string();
            files[name] = root.read("/mnt/mtd/" + name);
        }
        if (::mount("nk-full", target_.c_str(), "tmpfs", 0, "size=16k") != 0)
            return fail("tmpfs mount");
        mounted_ = true;
        for (const auto& file : files)
            root.write("/mnt/mtd/" + file.first, file.second);
        std::ofstream fill(target_ + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
        }
        return true;
    }

    std::string target_;
    std::string why_;
    bool mounted_ = false;
    bool ok_ = false;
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
