// Builds update packages in the format of update_package.h: the reader's
// mirror, used by the package tool and by tests.
#pragma once

#include <string>
#include <vector>

struct PackageSourceFile {
    int dir_index;        // into the directory list given with it
    std::string name;     // a plain file name, at most 31 bytes
    std::string contents;
};

// Builds a package image from directory texts (entry 0, the update root,
// first; levels joined with backslashes, "web\img") and files. Contents are
// laid out after the header in list order. False, with a reason in
// `*error`, when a count, a name or the size does not fit the format or a
// name would not pass the reader's check.
bool package_build(const std::vector<std::string>& dirs, const std::vector<PackageSourceFile>& files,
                   std::vector<char>* image, std::string* error);

// Builds a package from the directory tree at `tree`: every directory below
// it becomes a directory entry (at most 19), every regular file a file entry
// (at most 512) in name order. Symbolic links and other special files are
// refused. `root_name` is the text of entry 0.
bool package_build_from_tree(const std::string& tree, std::vector<char>* image, std::string* error,
                             const std::string& root_name = "update");
