#include "mgmt/client/root_tmp.h"

#include "platform/corvix/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string root_tmp_path(const std::string& root, const std::string& name)
{
    std::string r = root;
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r + "/tmp/" + name;
}

bool place_in_root_tmp(const std::string& root, const std::string& name, const std::string& data,
                       std::string* error)
{
    const std::string target = root_tmp_path(root, name);
    const std::string part = root_tmp_path(root, "." + name + ".part");
    bool written = false;
    {
        UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        written = fd.valid() && ::write(fd.get(), data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                  ::fsync(fd.get()) == 0;
    }
    if (!written || ::rename(part.c_str(), target.c_str()) != 0) {
        *error = "cannot write " + target + ": " + std::strerror(errno);
        ::unlink(part.c_str());
        return false;
    }
    return true;
}
