// Placing a package where the keyboard's update messages (types 26, 27)
// look for it: the /tmp of its root directory.
#pragma once

#include <string>

// The path of `name` in the /tmp of `root` ("/" on the device).
std::string root_tmp_path(const std::string& root, const std::string& name);

// Writes `data` as /tmp/NAME under `root`: beside it first, then renamed,
// so the keyboard never reads half a package. `name` must be a plain file
// name (the caller checks). False with the reason in `*error`.
bool place_in_root_tmp(const std::string& root, const std::string& name, const std::string& data,
                       std::string* error);
