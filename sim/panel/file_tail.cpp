#include "sim/panel/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxChunk = 1 << 20;

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

bool tail_read(FileTail& tail, std::string& out, size_t initial_max)
{
    Fd f(open(tail.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        return false;
    struct stat st {};
    if (fstat(f.fd, &st) != 0)
        return false;
    const bool first = tail.offset < 0;
    if (first || st.st_ino != tail.inode || st.st_size < tail.offset) {
        tail.inode = st.st_ino;
        tail.partial.clear();
        tail.offset = 0;
        if (first && static_cast<size_t>(st.st_size) > initial_max)
            tail.offset = st.st_size - static_cast<off_t>(initial_max);
    }
    bool skip_to_line = tail.offset > 0 && first;
    while (tail.offset < st.st_size) {
        char buf[16384];
        const size_t want = static_cast<size_t>(st.st_size - tail.offset);
        const ssize_t n = pread(f.fd, buf, want < sizeof(buf) ? want : sizeof(buf), tail.offset);
        if (n <= 0)
            break;
        tail.offset += n;
        size_t from = 0;
        if (skip_to_line) {
            while (from < static_cast<size_t>(n) && buf[from] != '\n')
                ++from;
            if (from < static_cast<size_t>(n)) {
                ++from;
                skip_to_line = false;
            }
        }
        out.append(buf + from, static_cast<size_t>(n) - from);
        if (out.size() > kMaxChunk)
            break;  // the rest comes with the next call
    }
    return true;
}

bool tail_lines(FileTail& tail, std::string& lines_out)
{
    std::string chunk;
    const bool first = tail.offset < 0;
    if (!tail_read(tail, chunk, first ? static_cast<size_t>(-1) : 0))
        return false;
    tail.partial += chunk;
    const size_t last_nl = tail.partial.rfind('\n');
    if (last_nl == std::string::npos)
        return true;
    lines_out.append(tail.partial, 0, last_nl + 1);
    tail.partial.erase(0, last_nl + 1);
    return true;
}
