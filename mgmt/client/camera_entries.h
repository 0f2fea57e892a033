// Camera lists (types 77, 78 and 79) as a person reads and writes them.
// One camera is the text ADDR:PORT:USER:PASSWORD[:NUMBER], as the bench's
// scenarios write it (an empty NUMBER is none); a list is one entry per line. Listings never
// show a password, only whether one is set.
#pragma once

#include "config/camera_list.h"

#include <string>
#include <string_view>
#include <vector>

// The number of valid entries of a list (its count word, kept to 0..110).
int camera_entries_count(const CameraList& list);

// Fills `*entry` after checking it: an IPv4 address, a port of 1 to 65535,
// a user name and a password of at most 31 characters (no colon; the
// password may be empty), a camera number of 0 (none) to 9999. False with
// the reason in `*error`.
bool camera_entry_set(CameraEntry* entry, const std::string& address, long port, const std::string& user,
                      const std::string& password, long number, std::string* error);

// Parses one entry text.
bool camera_entry_parse(std::string_view text, CameraEntry* entry, std::string* error);

// The entry text of an entry (password included: for files only).
std::string camera_entry_text(const CameraEntry& entry);

// Parses a list: one entry per line, blank lines and '#' lines skipped, at
// most 110. False with the line and the reason in `*error`.
bool camera_list_parse(std::string_view text, CameraList* list, std::string* error);

// A table of the list's entries, one line each after a heading:
// number, address, port, user, whether a password is set, camera number.
std::string camera_list_table(const CameraList& list);
