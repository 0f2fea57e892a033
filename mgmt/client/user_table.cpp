#include "mgmt/client/user_table.h"

#include "mgmt/client/record_text.h"

#include <cstdlib>

namespace {

constexpr long kMaxLevel = 99999; // the file's level is read as up to five digits
constexpr int32_t kEmptySlotLevel = 3;

bool fail(std::string* error, const std::string& why)
{
    if (error != nullptr)
        *error = why;
    return false;
}

bool storable(const std::string& text, bool is_name)
{
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7f || (is_name && c == ':'))
            return false;
    return true;
}

} // namespace

UserTable user_table_empty()
{
    UserTable t{};
    for (UserEntry& e : t)
        e.level = kEmptySlotLevel;
    return t;
}

bool user_entry_set(UserEntry* entry, const std::string& name, const std::string& password, long level,
                    std::string* error)
{
    if (name.empty() || !fits_field(entry->name, name) || !storable(name, true))
        return fail(error, "user name \"" + name + "\" must be 1 to 31 characters without blanks or colons");
    if (!fits_field(entry->password, password) || !storable(password, false))
        return fail(error, "the password of " + name + " must be at most 31 characters without blanks");
    if (level < 0 || level > kMaxLevel)
        return fail(error, "the level of " + name + " must be 0 to 99999");
    *entry = UserEntry{};
    set_field(entry->name, name);
    set_field(entry->password, password);
    entry->level = static_cast<int32_t>(level);
    return true;
}

bool user_table_parse(std::string_view text, UserTable* table, std::string* error)
{
    UserTable t = user_table_empty();
    int count = 0, line_no = 0;
    std::string_view view;
    while (next_content_line(&text, &view, &line_no)) {
        const std::string line(view);
        const std::string where = "line " + std::to_string(line_no) + ": ";
        const size_t first = line.find(':'), last = line.rfind(':');
        if (first == std::string::npos || first == last)
            return fail(error, where + "expected NAME:PASSWORD:LEVEL");
        const std::string name = line.substr(0, first), level_text = line.substr(last + 1);
        char* end = nullptr;
        const long level = std::strtol(level_text.c_str(), &end, 10);
        if (level_text.empty() || *end != '\0')
            return fail(error, where + "the level \"" + level_text + "\" is not a number");
        if (count == kUserTableEntries)
            return fail(error, where + "the table holds at most ten accounts");
        for (int i = 0; i < count; ++i)
            if (field_text(t[i].name) == name)
                return fail(error, where + "user " + name + " is listed twice");
        std::string why;
        if (!user_entry_set(&t[count], name, line.substr(first + 1, last - first - 1), level, &why))
            return fail(error, where + why);
        ++count;
    }
    *table = t;
    return true;
}
