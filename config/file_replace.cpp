// Whole-file replacement through a temporary file and rename.
#include "config/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<uint64_t> g_replacements{0};

// Temporary files are named ".<target>.nk-tmp-XXXXXX": hidden, so that the
// pattern clean-ups of the flash ("*conf") never match one, and marked, so
// that the start-up clean-up never takes another program's hidden file.
constexpr std::string_view kTempMarker = ".nk-tmp-";
constexpr size_t kTempRandom = 6;  // mkstemp's XXXXXX

bool is_replace_temporary(std::string_view name)
{
    const size_t tail = kTempMarker.size() + kTempRandom;
    if (name.size() < 2 + tail || name[0] != '.')
        return false;
    if (name.substr(name.size() - tail, kTempMarker.size()) != kTempMarker)
        return false;
    for (const char c : name.substr(name.size() - kTempRandom))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}
std::atomic<ReplaceObserver> g_observer{nullptr};

// Closes a descriptor when it leaves scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string directory_of(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

ReplaceResult replace_file(const std::string& host_path, std::string_view contents, bool secret)
{
    const std::string dir = directory_of(host_path);
    const auto slash = host_path.rfind('/');
    const std::string base = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
    std::string temp = dir + "/." + base + std::string(kTempMarker) + std::string(kTempRandom, 'X');

    Fd fd(::mkstemp(temp.data()));
    if (fd.fd < 0)
        return ReplaceResult::temp_failed;
    bool written = ::fchmod(fd.fd, secret ? 0600 : 0644) == 0 && write_all(fd.fd, contents) &&
                   ::fsync(fd.fd) == 0;
    int raw = fd.release();
    written = (::close(raw) == 0) && written;
    if (!written) {
        ::unlink(temp.c_str());
        return ReplaceResult::temp_failed;
    }

    if (ReplaceObserver observer = g_observer.load())
        observer(host_path.c_str());

    if (::rename(temp.c_str(), host_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ReplaceResult::commit_failed;
    }
    // Make the new directory entry itself durable.
    Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.fd >= 0)
        ::fsync(dirfd.fd);
    g_replacements.fetch_add(1);
    return ReplaceResult::ok;
}

void remove_stale_temporaries(const std::string& host_dir)
{
    DIR* dir = ::opendir(host_dir.c_str());
    if (dir == nullptr)
        return;
    while (struct dirent* entry = ::readdir(dir)) {
        if (!is_replace_temporary(entry->d_name))
            continue;
        std::string full = host_dir + "/" + entry->d_name;
        ::unlink(full.c_str());
    }
    ::closedir(dir);
}

uint64_t file_replacements() { return g_replacements.load(); }

void set_replace_observer(ReplaceObserver observer) { g_observer.store(observer); }
