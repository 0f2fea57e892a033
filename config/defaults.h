// Built-in defaults of the four settings files, the factory settings of the
// device image, and the factory reset carried out at start.
#pragma once

#include <cstddef>
#include <string>

// Rewrites one of the four settings files from its defaults and returns 1;
// any other path is left alone and yields 0 (also when the rewrite fails).
int defaults_setting(const char* path);
// The same, leaving the defaults text in `contents` whether or not it could
// be stored (empty for a path without defaults), so that a reader can go on
// with the defaults when the flash is read-only or full.
int defaults_setting(const char* path, std::string& contents);

// Carries out a pending factory reset (/mnt/mtd/default). Returns 1 if a
// reset was done, else 0.
int defaults_all();

// Seed material from the interrupt counter of /proc/stat; -1 on failure.
int get_stat_date();

// Reads `key` from the factory settings file /etc/factory_defaults into
// `destination`. A missing file or key prints an error, leaves the
// destination empty and returns false.
bool factory_setting(const char* key, char* destination, size_t size);

// Path of the factory settings file of the device image.
inline constexpr const char* kFactoryDefaultsPath = "/etc/factory_defaults";
