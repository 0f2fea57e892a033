// Scenario steps for camera list images (the registry and the search result
// files), which are binary and so cannot be written with `put`:
//   put-cameras PATH [ENTRY...] [fill=N]
//       writes a 9684-byte image holding the entries in order; fill=N adds
//       generated entries (10.10.X.Y:80:admin:admin) up to N in all
//   expect cameras PATH count N [ENTRY...]
//       the file is one image with count N and its first entries are,
//       byte for byte, the given ones
// ENTRY is ADDR:PORT:USER:PASSWORD[:NUMBER].
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/camera_list.h"
#include "sim/bench/bench.h"
#include "sim/scenario/scenario.h"

namespace {

bool fail(Run& run, const std::string& message)
{
    run.failure = "  " + message + "\n";
    return false;
}

bool device_path(Run& run, const std::string& path, std::string& host_path)
{
    if (path.empty() || path[0] != '/')
        return fail(run, "a device path must be absolute: " + path);
    for (const auto& part : std::filesystem::path(path))
        if (part == "..")
            return fail(run, "a device path must not leave the root: " + path);
    host_path = keyboard_root(run.keyboard) + path;
    return true;
}

void copy_text(char* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

bool parse_number(const std::string& text, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

bool parse_entry(const std::string& word, CameraEntry& entry)
{
    std::vector<std::string> parts;
    std::stringstream in(word);
    std::string part;
    while (std::getline(in, part, ':'))
        parts.push_back(part);
    if (!word.empty() && word.back() == ':')
        parts.push_back("");
    long port = 0, number = 0;
    if (parts.size() < 4 || parts.size() > 5 || !parse_number(parts[1], 0, 65535, port) ||
        (parts.size() == 5 && !parse_number(parts[4], 0, 1000000, number)))
        return false;
    entry = CameraEntry{};
    copy_text(entry.address, sizeof entry.address, parts[0]);
    entry.port = static_cast<int32_t>(port);
    copy_text(entry.user, sizeof entry.user, parts[2]);
    copy_text(entry.password, sizeof entry.password, parts[3]);
    entry.number = static_cast<int32_t>(number);
    return true;
}

std::string describe(const CameraEntry& e)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.16s:%d:%.32s:%.32s:%d", e.address, e.port, e.user,
                  e.password, e.number);
    return text;
}

bool step_put_cameras(Run& run, const Step& step)
{
    const auto& w = step.words;
    if (w.size() < 2)
        return fail(run, "usage: put-cameras PATH [ADDR:PORT:USER:PASS[:NUMBER]...] [fill=N]");
    std::string host_path;
    if (!device_path(run, w[1].text, host_path))
        return false;
    CameraList list{};
    int count = 0;
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::string& word = w[i].text;
        long fill = 0;
        if (word.rfind("fill=", 0) == 0) {
            if (!parse_number(word.substr(5), 0, CAMERA_LIST_MAX, fill))
                return fail(run, "bad " + word);
            for (; count < fill; ++count) {
                const std::string address = "10.10." + std::to_string(count / 200) + "." +
                                            std::to_string(count % 200 + 1);
                parse_entry(address + ":80:admin:admin", list.entries[count]);
            }
            continue;
        }
        if (count >= CAMERA_LIST_MAX)
            return fail(run, "more than 110 cameras");
        if (!parse_entry(word, list.entries[count]))
            return fail(run, "bad camera entry " + word + " (ADDR:PORT:USER:PASS[:NUMBER])");
        ++count;
    }
    list.count = count;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host_path).parent_path(), ec);
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&list), sizeof list);
    out.close();
    if (!out)
        return fail(run, "cannot write " + host_path);
    return true;
}

bool expect_cameras(Run& run, const Step& step)
{
    std::vector<Token> w;
    int timeout_ms = EXPECT_TIMEOUT_MS;
    if (!split_within(step, w, timeout_ms, EXPECT_TIMEOUT_MS))
        return fail(run, "bad within");
    long count = 0;
    if (w.size() < 5 || w[3].text != "count" || !parse_number(w[4].text, 0, CAMERA_LIST_MAX, count))
        return fail(run, "usage: expect cameras PATH count N [ADDR:PORT:USER:PASS[:NUMBER]...]");
    std::string host_path;
    if (!device_path(run, w[2].text, host_path))
        return false;
    std::vector<CameraEntry> expected;
    for (std::size_t i = 5; i < w.size(); ++i) {
        CameraEntry e;
        if (!parse_entry(w[i].text, e))
            return fail(run, "bad camera entry " + w[i].text);
        expected.push_back(e);
    }
    std::string seen;
    const bool ok = wait_until(
        timeout_ms,
        [&](std::string& what) {
            std::ifstream in(host_path, std::ios::binary);
            if (!in) {
                what = "no file " + host_path;
                return false;
            }
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            if (bytes.size() != sizeof(CameraList)) {
                what = std::to_string(bytes.size()) + " bytes, not a camera list";
                return false;
            }
            CameraList list;
            std::memcpy(&list, bytes.data(), sizeof list);
            what = "count " + std::to_string(list.count);
            for (int i = 0; i < std::min<int>(list.count, 4) && i >= 0; ++i)
                what += ", " + describe(list.entries[i]);
            if (list.count != count)
                return false;
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (std::memcmp(&list.entries[i], &expected[i], sizeof(CameraEntry)) != 0)
                    return false;
            return true;
        },
        seen);
    if (!ok)
        return fail(run, "expected " + step.source + "\n  seen: " + seen);
    return true;
}

const bool kRegistered = [] {
    scenario_register_step("put-cameras", step_put_cameras, true);
    scenario_register_step("expect cameras", expect_cameras, true);
    return true;
}();

}  // namespace
