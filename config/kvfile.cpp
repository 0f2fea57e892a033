// Reading and replacing values in key/value settings files.
#include "config/kvfile.h"

#include "config/defaults.h"
#include "config/file_replace.h"
#include "config/secret_files.h"
#include "platform/platform.h"

#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// A read takes at most this many characters from the start of the key.
constexpr size_t kReadLine = 63;
// The free-text keys keep at most this many characters.
constexpr size_t kTextValue = 22;
// A written line holds at most this many characters, newline included, and
// its value part at most kWriteValue characters, newline included.
constexpr size_t kWriteLine = 255;
constexpr size_t kWriteValue = 63;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_read(const char* path) { return File(std::fopen(nk_path(path).c_str(), "rb")); }

void syslog_sink(const char* line) { syslog(LOG_CRIT, "%s", line); }
std::atomic<CriticalLogSink> g_critical_sink{syslog_sink};

void log_critical(const char* path, int error)
{
    char line[512];
    std::snprintf(line, sizeof line, "%s open failed...! %s", path, std::strerror(error));
    g_critical_sink.load()(line);
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void copy_cut(char* destination, size_t size, const char* text, size_t length)
{
    if (size == 0)
        return;
    if (length > size - 1)
        length = size - 1;
    std::memcpy(destination, text, length);
    destination[length] = '\0';
}

bool is_text_key(const char* key) { return std::strcmp(key, "camDesc") == 0 || std::strcmp(key, "serverName") == 0; }

// The free-text keys: the rest of the line after the one separator, without
// its newline, at most kTextValue characters.
void read_text_value(FILE* f, char* destination, size_t size)
{
    char value[kTextValue + 1];
    size_t n = 0;
    int c = std::fgetc(f);  // the separator
    if (c != EOF) {
        while (n < kTextValue && (c = std::fgetc(f)) != EOF && c != '\n' && c != '\0')
            value[n++] = static_cast<char>(c);
    }
    copy_cut(destination, size, value, n);
}

// Any other key: the line from the start of the occurrence, split into
// blank-separated words; the second word is the value. Returns false when
// there is no second word.
bool read_word_value(FILE* f, size_t key_length, char* destination, size_t size)
{
    if (std::fseek(f, -static_cast<long>(key_length), SEEK_CUR) != 0)
        return false;
    char line[kReadLine + 1];
    size_t n = 0;
    int c;
    while (n < kReadLine && (c = std::fgetc(f)) != EOF) {
        if (c == '\0')
            break;
        line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    size_t i = 0;
    while (i < n && is_blank(line[i]))
        ++i;
    while (i < n && !is_blank(line[i]))
        ++i;
    while (i < n && is_blank(line[i]))
        ++i;
    size_t start = i;
    while (i < n && !is_blank(line[i]))
        ++i;
    if (i == start)
        return false;
    copy_cut(destination, size, line + start, i - start);
    return true;
}

void read_value(FILE* f, const char* key, char* destination, size_t size)
{
    if (is_text_key(key))
        read_text_value(f, destination, size);
    else
        read_word_value(f, std::strlen(key), destination, size);
}

// One line of a settings file as the writer sees it.
struct Line {
    std::string key;
    std::string value;      // without the newline
    bool has_separator = false;
    bool empty = false;
};

std::vector<Line> read_lines(FILE* f)
{
    std::vector<Line> lines;
    std::string raw;
    bool more = true;
    while (more) {
        raw.clear();
        int c;
        bool any = false;
        while ((c = std::fgetc(f)) != EOF) {
            any = true;
            if (c == '\n')
                break;
            if (raw.size() < kWriteLine - 1)
                raw.push_back(static_cast<char>(c));
        }
        if (c == EOF) {
            more = false;
            if (!any)
                break;
        }
        Line line;
        if (raw.empty()) {
            line.empty = true;
        } else {
            size_t sep = raw.find_first_of(" \t");
            line.key = raw.substr(0, sep);
            if (sep != std::string::npos) {
                line.has_separator = true;
                line.value = raw.substr(sep + 1);
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void append_line(std::string& out, const std::string& key, const std::string& value, bool with_value)
{
    std::string v = value.substr(0, kWriteValue - 1);
    std::string k = key.substr(0, kWriteLine - 2 - v.size());
    out += k;
    if (with_value) {
        out += ' ';
        out += v;
    }
    out += '\n';
}

// Rewrites the file from its defaults and opens it again. When the defaults
// cannot be stored (the flash is read-only or full), the reader goes on with
// the defaults text in memory (kept in `in_memory`), so that a setting still
// gets its default value rather than none.
File open_healed(const char* path, std::string& in_memory)
{
    const bool stored = defaults_setting(path, in_memory) == 1;
    File f = open_read(path);
    if (!f)
        log_critical(path, errno);
    if ((stored && f) || in_memory.empty())
        return f;
    std::printf("%s could not be rewritten: its defaults are used from memory\n", path);
    return File(fmemopen(in_memory.data(), in_memory.size(), "r"));
}

} // namespace

long f_search_str(FILE* file, const char* text)
{
    const size_t length = std::strlen(text);
    if (length == 0)
        return 0;
    // Ring of the last `length` bytes read, compared at every byte, so that
    // overlapping partial matches are never skipped.
    std::string window(length, '\0');
    long count = 0;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        window[static_cast<size_t>(count) % length] = static_cast<char>(c);
        ++count;
        if (static_cast<size_t>(count) < length)
            continue;
        bool match = true;
        for (size_t i = 0; i < length && match; ++i)
            match = window[(static_cast<size_t>(count) + i) % length] == text[i];
        if (match)
            return count - static_cast<long>(length);
    }
    return -1;
}

int getvar_from_file(const char* path, const char* key, char* destination, size_t size)
{
    std::string in_memory;  // the defaults, when they could not be stored
    File f = open_read(path);
    if (!f) {
        std::printf("%s open failed...\n", path);
        std::printf("get_name=%s \n", key);
        if (is_secret_key(key))
            std::printf("default %s, %s, %s \n", path, key, "********");
        else
            std::printf("default %s, %s, %.*s \n", path, key, static_cast<int>(strnlen(destination, size)),
                        destination);
        f = open_healed(path, in_memory);
        if (!f)
            return 0;
    }

    if (f_search_str(f.get(), key) < 0) {
        std::printf(" Can't find:%s  offset:%d\n", key, -1);
        f.reset();
        f = open_healed(path, in_memory);
        if (!f)
            return 0;
        if (f_search_str(f.get(), key) < 0) {
            std::printf(" Can't find:%s  offset:%d\n", key, -1);
            std::printf("%s is not defined...\n", key);
            return 0;
        }
    }
    read_value(f.get(), key, destination, size);
    return 0;
}

int setvars_to_file(const char* path, const std::vector<KeyValue>& pairs)
{
    File f = open_read(path);
    if (!f) {
        std::printf("%s open failed...\n", path);
        defaults_setting(path);
        f = open_read(path);
        if (!f)
            return 0;
    }
    std::vector<Line> lines = read_lines(f.get());
    f.reset();

    std::string out;
    for (const Line& line : lines) {
        if (line.empty) {
            out += '\n';
            continue;
        }
        const KeyValue* hit = nullptr;
        for (const KeyValue& kv : pairs)
            if (kv.key == line.key)
                hit = &kv;
        if (hit != nullptr) {
            // A value is one line: anything from a line break on would
            // become lines of its own.
            append_line(out, line.key, hit->value.substr(0, hit->value.find_first_of(std::string("\n\r\0", 3))),
                        true);
        }
        else
            append_line(out, line.key, line.value, line.has_separator);
    }

    return replace_settings_file(path, out);
}

int setvar_to_file(const char* path, const char* key, const char* value)
{
    return setvars_to_file(path, {{key, value}});
}

bool is_secret_key(const char* key)
{
    return std::strstr(key, "Password") != nullptr || std::strstr(key, "Pswd") != nullptr ||
           std::strstr(key, "password") != nullptr;
}

int replace_settings_file(const char* path, std::string_view contents)
{
    switch (replace_file(nk_path(path), contents, is_secret_file(path))) {
    case ReplaceResult::ok:
        return 1;
    case ReplaceResult::temp_failed:
        std::printf("/etc/temp open failed...\n");
        return 0;
    case ReplaceResult::commit_failed:
        std::printf("%s replace failed...\n", path);
        return 0;
    }
    return 0;
}

void set_critical_log_sink(CriticalLogSink sink) { g_critical_sink.store(sink != nullptr ? sink : syslog_sink); }
