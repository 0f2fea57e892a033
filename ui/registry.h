// The camera registry: the saved cameras (OnvifDevicelist), the cameras of
// the last search shown on the keyboard (OnvifDevicelistSearch), and their
// files. Every list image is read and written as one 9684-byte block.
#pragma once

#include "config/camera_list.h"

// The saved registry, kept in /mnt/mtd/save_onvif_dev.
extern CameraList OnvifDevicelist;
// The cameras of the last search (from /etc/real_onvif_dev), with the user
// name and password being typed for one of them.
extern CameraList OnvifDevicelistSearch;

constexpr const char* REGISTRY_FILE = "/mnt/mtd/save_onvif_dev";
constexpr const char* REGISTRY_FACTORY_FILE = "/etc/save_onvif_dev";
constexpr const char* SEARCH_RESULT_FILE = "/etc/real_onvif_dev";

// Number of valid entries of a list, 0 to 110 whatever the stored count.
int camera_list_count(const CameraList& list);

// Makes a list image read from outside safe to use: the count is clamped to
// 0..110 and every text field is terminated within its width.
void camera_list_sanitize(CameraList& list);

enum class ListRead { ok, missing, short_file };
// Reads the image of the device file `device_path` into `list` (zeroed
// first). A missing file or one shorter than an image leaves the list
// empty; bytes after the image are ignored. The image is sanitised.
ListRead camera_list_read(const char* device_path, CameraList& list);

// Writes `list` whole to the device file `device_path` (mode 0600: it holds
// passwords), replacing the file in one step. Returns 0 or -1.
int camera_list_write(const char* device_path, const CameraList& list);

// Loads OnvifDevicelist from the registry file; when it cannot be opened,
// the factory copy is put in its place first. Prints what failed.
void registry_load_at_start();
// Reloads OnvifDevicelist from the registry file (empty when missing).
void registry_reload();
// Replaces the registry, file and memory, with a 9684-byte image from
// outside (the local control service's upload). The image is sanitised
// first. Returns 0, or -1 when the file could not be written (the memory is
// replaced all the same).
int registry_replace(const CameraList& image);
// Saves `entry` in OnvifDevicelist: an entry with the same address gets its
// port, user and password (its number is kept); otherwise the entry is
// appended while there is room. The registry is then written to its file.
void registry_save_entry(const CameraEntry& entry);
// Index of the first valid registry entry whose address equals `address`,
// or -1.
int registry_find_address(const char* address);

// Copies `text` into a fixed text field, truncated and NUL-terminated.
void camera_text_copy(char* field, int size, const char* text);
template <int N>
inline void camera_text_copy(char (&field)[N], const char* text)
{
    camera_text_copy(field, N, text);
}
