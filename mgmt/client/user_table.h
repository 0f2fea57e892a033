// The web pages' user table (type 19): ten accounts of name, password and
// level, which replace the keyboard's account file. A person writes it as
// lines "NAME:PASSWORD:LEVEL", as the file keeps them.
#pragma once

#include "config/accounts.h"

#include <array>
#include <string>
#include <string_view>

using UserTable = std::array<UserEntry, kUserTableEntries>;
static_assert(sizeof(UserTable) == 680, "the user table of a type 19 request is 680 bytes");

// A table of empty slots (empty name, level 3, as the file writes them).
UserTable user_table_empty();

// Sets one slot after checking what the account file can keep: a name of 1
// to 31 characters without blanks, control characters or colons, a
// password of at most 31 characters without blanks or control characters,
// and a level from 0 to 99999. False with the reason in `*error`.
bool user_entry_set(UserEntry* entry, const std::string& name, const std::string& password, long level,
                    std::string* error);

// Reads lines "NAME:PASSWORD:LEVEL" (the password is everything between the
// first and the last colon); blank lines and lines starting with '#' are
// skipped. At most ten accounts, names unique; the other slots stay empty.
// False with the line and the reason in `*error`.
bool user_table_parse(std::string_view text, UserTable* table, std::string* error);
