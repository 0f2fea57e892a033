// What an update package holds and whether the keyboard would install it,
// in words: the header check, the directory and file tables with the paths
// under /mnt/mtd/update/ they become, and every entry installation would
// leave out.
#pragma once

#include <string>
#include <vector>

struct PackageReport {
    bool sound = false; // the header passes the check and no entry is left out
    std::string text;
};

// `list` adds the tables to the summary and the problems.
PackageReport package_report(const std::vector<char>& image, bool list);
