// The update package format and its reader.
//
// A package is one file: a fixed 23216-byte header (two flags, a directory
// table of 20 entries and a file table of 512 entries), then the file
// contents at the offsets the file table gives. Directory entry 0 is the
// update root itself; a directory text may hold several levels separated by
// backslashes ("web\img"). Installation recreates the tree under
// /mnt/mtd/update/.
//
// A package comes from outside, so the reader trusts nothing in it:
// package_check refuses a header whose counts leave the tables or whose file
// contents reach past the end of the package, and package_plan turns the
// tables into checked relative paths, leaving out every entry whose names
// could leave the update root. The writer (package_writer.h) produces what
// this reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int PACKAGE_MAX_DIRS = 20;
constexpr int PACKAGE_MAX_FILES = 512;
constexpr size_t PACKAGE_NAME_LEN = 32;
constexpr char PACKAGE_FILE_FLAG[4] = {'u', 'p', 'd', 'f'};
constexpr char PACKAGE_SUB_FLAG[4] = {'u', 'p', 'd', 'a'};
// A directory count above this removes the old html and logo trees first.
constexpr int PACKAGE_DIRS_REPLACE_WEB = 5;

#pragma pack(push, 1)
struct PackageFileEntry {
    int32_t dir_index;             // into the directory table
    char name[PACKAGE_NAME_LEN];   // NUL-terminated (or the full 32 bytes)
    uint32_t offset;               // of the contents, from the package's start
    uint32_t length;               // of the contents
};

struct UpdatePackageHeader {
    char file_flag[4];             // "updf"
    char sub_flag[4];              // "upda"
    uint8_t unused[32];
    int32_t dir_count;             // directory entries, entry 0 included
    char dirs[PACKAGE_MAX_DIRS][PACKAGE_NAME_LEN];
    int32_t file_count;
    PackageFileEntry files[PACKAGE_MAX_FILES];
};
#pragma pack(pop)

static_assert(sizeof(PackageFileEntry) == 44, "package file entry is 44 bytes");
static_assert(offsetof(PackageFileEntry, name) == 4 && offsetof(PackageFileEntry, offset) == 36 &&
              offsetof(PackageFileEntry, length) == 40);
static_assert(sizeof(UpdatePackageHeader) == 23216, "package header is 23216 bytes");
static_assert(offsetof(UpdatePackageHeader, sub_flag) == 4 && offsetof(UpdatePackageHeader, dir_count) == 40 &&
              offsetof(UpdatePackageHeader, dirs) == 44 && offsetof(UpdatePackageHeader, file_count) == 684 &&
              offsetof(UpdatePackageHeader, files) == 688);

constexpr size_t PACKAGE_HEADER_LEN = sizeof(UpdatePackageHeader);

enum class PackageCheck {
    ok,
    short_header,  // the package is shorter than its header
    bad_file_flag, // not "updf"
    bad_sub_flag,  // not "upda"
    bad_dir_count, // below 0 or above 20
    bad_file_count,// below 0 or above 512
    file_past_end, // a file's contents reach past the end of the package
};

// One line of text naming the outcome ("contents past the end ...").
const char* package_check_text(PackageCheck result);

// Checks a header read from a package of `package_size` bytes. On
// file_past_end, `*bad_entry` (if given) is the index of the first such file.
PackageCheck package_check(const UpdatePackageHeader& header, uint64_t package_size, int* bad_entry = nullptr);

// The text of a 32-byte name field: up to its first NUL, at most 32 bytes.
std::string_view package_text(const char (&field)[PACKAGE_NAME_LEN]);

// True for a name that stays inside its directory: not empty, neither "."
// nor "..", no "/" and no NUL.
bool package_name_ok(std::string_view name);

// Splits a directory text at its backslashes into levels (empty pieces are
// skipped) and joins them with "/". False, with `*path` untouched, when
// there is no level or a level fails package_name_ok.
bool package_dir_path(std::string_view text, std::string* path);

// What installing a checked package does, as paths relative to the update
// root. Entries that fail a check are listed in `skipped` with the reason;
// the installer refuses a package that has any.
struct PackagePlan {
    struct Dir {
        int index;            // directory entry
        std::string text;     // as stored ("web\img")
        std::vector<std::string> prefixes; // "web", "web/img": made in turn
    };
    struct File {
        int index;            // file entry
        std::string dir_text; // its directory's stored text ("" for the root)
        std::string dir_path; // relative directory ("" for the root)
        std::string name;
        uint32_t offset;
        uint32_t length;
    };
    struct Skipped {
        bool is_file;
        int index;
        std::string why;
    };
    std::vector<Dir> dirs;   // entries 1 to dir_count - 1 that passed the check
    std::vector<File> files; // in table order
    std::vector<Skipped> skipped;
};

// Builds the plan of a header that passed package_check. A file whose
// directory index is 0 goes to the update root; one whose index is outside
// the directory table, or names a directory that was left out, is left out.
PackagePlan package_plan(const UpdatePackageHeader& header);
