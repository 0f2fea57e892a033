// Web user accounts in /mnt/mtd/admin_conf: one "name:password:level" line
// per account, ten lines, an empty slot is "::3".
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One account, as carried in the web pages' user table.
struct UserEntry {
    char name[32];
    char password[32];
    int32_t level;
};
#pragma pack(pop)

static_assert(sizeof(UserEntry) == 68, "UserEntry is a 68-byte record");
static_assert(offsetof(UserEntry, password) == 32);
static_assert(offsetof(UserEntry, level) == 64);

constexpr int kUserTableEntries = 10;   // user table of the web pages: 680 bytes
constexpr int kAccountTableEntries = 50;

struct AccountTable {
    UserEntry entries[kAccountTableEntries];
    int32_t count;
};

// The accounts loaded at start.
extern AccountTable g_name_record;

// Writes the default file (the factory administrator and nine empty slots).
// Returns 1, or 0 when the file cannot be written.
int set_default_sysop();

// Loads the account file into `table` (recreating a missing file) and
// returns `table`.
AccountTable* list_all_account(AccountTable* table);

// Rewrites the account file from a ten-entry user table. Returns 0, or -1
// when the file cannot be written or an entry cannot be stored in the
// file's format.
int replace_user_filelist(const UserEntry* table);
