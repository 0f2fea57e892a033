// The web user account file.
#include "config/accounts.h"

#include "config/defaults.h"
#include "config/file_replace.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

AccountTable g_name_record{};

namespace {

constexpr const char* kAdminConf = "/mnt/mtd/admin_conf";

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Longest word of the account file that is looked at; the rest of a longer
// word is ignored.
constexpr size_t kWordLimit = 256;

bool read_word(FILE* f, std::string& word)
{
    word.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
    }
    if (c == EOF)
        return false;
    do {
        if (word.size() < kWordLimit)
            word.push_back(static_cast<char>(c));
    } while ((c = std::fgetc(f)) != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r');
    return true;
}

template <size_t N>
void set_text(char (&field)[N], const std::string& value)
{
    size_t n = std::min(value.size(), N - 1);
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// A name or password can be stored when it holds no blank, no line break
// and no other control character; a name also holds no colon.
bool storable(const char* text, size_t size, bool is_name)
{
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 0x7f || (is_name && c == ':'))
            return false;
    }
    return true;
}

// The default file: the administrator with the factory password, then
// empty slots.
std::string default_accounts()
{
    char password[64];
    factory_setting("adminPassword", password, sizeof password);
    std::string contents = std::string("admin:") + password + ":0\n";
    for (int i = 1; i < kUserTableEntries; ++i)
        contents += "::3\n";
    return contents;
}

} // namespace

int set_default_sysop()
{
    const std::string contents = default_accounts();
    if (replace_file(nk_path(kAdminConf), contents, true) != ReplaceResult::ok) {
        std::printf("<3> %s open failed...\n", kAdminConf);
        return 0;
    }
    std::printf("Restoring admin_conf...\n");
    return 1;
}

AccountTable* list_all_account(AccountTable* table)
{
    std::memset(table, 0, sizeof *table);
    File f(std::fopen(nk_path(kAdminConf).c_str(), "rb"));
    std::string in_memory;
    if (!f) {
        std::printf("%s open failed...\n", kAdminConf);
        set_default_sysop();
        f.reset(std::fopen(nk_path(kAdminConf).c_str(), "rb"));
    }
    if (!f) {
        // A read-only or full flash: the table still gets the default
        // administrator.
        in_memory = default_accounts();
        std::printf("%s could not be rewritten: its defaults are used from memory\n", kAdminConf);
        f.reset(fmemopen(in_memory.data(), in_memory.size(), "r"));
    }
    int count = 0;
    std::string word;
    while (f && count < kAccountTableEntries && read_word(f.get(), word)) {
        const size_t first = word.find(':');
        if (first == std::string::npos)
            continue;
        const size_t last = word.rfind(':');
        UserEntry& entry = table->entries[count];
        if (first == last) {
            ++count;  // an entry with an empty name, password and level 0
            continue;
        }
        if (first == 0)
            continue;
        set_text(entry.name, word.substr(0, first));
        set_text(entry.password, word.substr(first + 1, last - first - 1));
        entry.level = static_cast<int32_t>(std::strtol(word.substr(last + 1, 5).c_str(), nullptr, 10));
        ++count;
    }
    table->count = count;
    std::printf("count=%d\n", count);
    return table;
}

int replace_user_filelist(const UserEntry* table)
{
    std::string contents;
    for (int i = 0; i < kUserTableEntries; ++i) {
        const UserEntry& e = table[i];
        if (!storable(e.name, sizeof e.name, true) || !storable(e.password, sizeof e.password, false)) {
            std::printf("<7> %s: user entry %d holds characters the file cannot keep\n", kAdminConf, i);
            return -1;
        }
        const size_t name_length = strnlen(e.name, sizeof e.name);
        contents.append(e.name, name_length);
        contents += ':';
        contents.append(e.password, strnlen(e.password, sizeof e.password));
        contents += ':';
        contents += std::to_string(name_length == 0 ? 3 : e.level);
        contents += '\n';
    }
    const std::string path = nk_path(kAdminConf);
    if (replace_file(path, contents, true) == ReplaceResult::ok)
        return 0;
    std::printf("<8> %s opened failed...\n", kAdminConf);
    set_default_sysop();
    if (replace_file(path, contents, true) == ReplaceResult::ok)
        return 0;
    std::printf("<9> %s opened failed...\n", kAdminConf);
    return -1;
}
