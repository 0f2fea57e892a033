#include "mgmt/client/camera_entries.h"

#include "mgmt/client/network_settings.h"
#include "mgmt/client/record_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr long kMaxCameraNumber = 9999;

bool fail(std::string* error, const std::string& why)
{
    if (error != nullptr)
        *error = why;
    return false;
}

bool number_of(const std::string& text, long* value)
{
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

} // namespace

int camera_entries_count(const CameraList& list)
{
    return std::clamp<int>(list.count, 0, CAMERA_LIST_MAX);
}

bool camera_entry_set(CameraEntry* entry, const std::string& address, long port, const std::string& user,
                      const std::string& password, long number, std::string* error)
{
    if (!ipv4_text_ok(address))
        return fail(error, "camera address \"" + address + "\" is not an IPv4 address");
    if (port < 1 || port > 65535)
        return fail(error, "camera port " + std::to_string(port) + " is not 1 to 65535");
    if (!fits_field(entry->user, user) || user.find(':') != std::string::npos)
        return fail(error, "camera user \"" + user + "\" must be at most 31 characters without colons");
    if (!fits_field(entry->password, password) || password.find(':') != std::string::npos)
        return fail(error, "the camera password must be at most 31 characters without colons");
    if (number < 0 || number > kMaxCameraNumber)
        return fail(error, "camera number " + std::to_string(number) + " is not 0 to 9999");
    *entry = CameraEntry{};
    set_field(entry->address, address);
    entry->port = static_cast<int32_t>(port);
    set_field(entry->user, user);
    set_field(entry->password, password);
    entry->number = static_cast<int32_t>(number);
    return true;
}

bool camera_entry_parse(std::string_view text, CameraEntry* entry, std::string* error)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        parts.emplace_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    long port = 0, number = 0;
    if (parts.size() < 4 || parts.size() > 5)
        return fail(error, "\"" + std::string(text) + "\" is not ADDR:PORT:USER:PASSWORD[:NUMBER]");
    if (!number_of(parts[1], &port))
        return fail(error, "camera port \"" + parts[1] + "\" is not a number");
    if (parts.size() == 5 && !parts[4].empty() && !number_of(parts[4], &number))
        return fail(error, "camera number \"" + parts[4] + "\" is not a number");
    return camera_entry_set(entry, parts[0], port, parts[2], parts[3], number, error);
}

std::string camera_entry_text(const CameraEntry& e)
{
    std::string text = field_text(e.address) + ":" + std::to_string(e.port) + ":" + field_text(e.user) + ":" +
                       field_text(e.password);
    if (e.number != 0)
        text += ":" + std::to_string(e.number);
    return text;
}

bool camera_list_parse(std::string_view text, CameraList* list, std::string* error)
{
    CameraList out{};
    int count = 0, line_no = 0;
    std::string_view line;
    while (next_content_line(&text, &line, &line_no)) {
        const std::string where = "line " + std::to_string(line_no) + ": ";
        if (count == CAMERA_LIST_MAX)
            return fail(error, where + "a list holds at most 110 cameras");
        std::string why;
        if (!camera_entry_parse(line, &out.entries[count], &why))
            return fail(error, where + why);
        ++count;
    }
    out.count = count;
    *list = out;
    return true;
}

std::string camera_list_table(const CameraList& list)
{
    const int count = camera_entries_count(list);
    if (count == 0)
        return "no cameras\n";
    std::string out = "  #  address          port   user                             password  number\n";
    for (int i = 0; i < count; ++i) {
        const CameraEntry& e = list.entries[i];
        char line[160];
        std::snprintf(line, sizeof line, "%3d  %-15s  %-5d  %-31s  %-8s  %s\n", i + 1, field_text(e.address).c_str(),
                      e.port, field_text(e.user).c_str(), e.password[0] != '\0' ? "set" : "none",
                      e.number != 0 ? std::to_string(e.number).c_str() : "-");
        out += line;
    }
    return out;
}
