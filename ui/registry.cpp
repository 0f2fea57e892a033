// The camera registry in memory and in its files.
#include "ui/registry.h"

#include "config/file_replace.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

CameraList OnvifDevicelist;
CameraList OnvifDevicelistSearch;

namespace {

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Reads up to `size` bytes; returns the number read (short only at the end
// of the file) or -1.
ssize_t read_full(int fd, void* buffer, size_t size)
{
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void terminate_field(char* field, size_t size)
{
    if (std::memchr(field, 0, size) == nullptr)
        field[size - 1] = 0;
}

// The factory registry copied byte for byte over the registry file.
bool copy_factory_registry()
{
    Fd in(::open(nk_path(REGISTRY_FACTORY_FILE).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return false;
    std::string contents;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(in.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        contents.append(chunk, static_cast<size_t>(n));
    }
    return replace_file(nk_path(REGISTRY_FILE), contents, true) == ReplaceResult::ok;
}

}  // namespace

int camera_list_count(const CameraList& list)
{
    const int32_t count = list.count;
    if (count < 0)
        return 0;
    if (count > CAMERA_LIST_MAX)
        return CAMERA_LIST_MAX;
    return count;
}

void camera_list_sanitize(CameraList& list)
{
    list.count = camera_list_count(list);
    for (CameraEntry& e : list.entries) {
        terminate_field(e.address, sizeof e.address);
        terminate_field(e.user, sizeof e.user);
        terminate_field(e.password, sizeof e.password);
    }
}

ListRead camera_list_read(const char* device_path, CameraList& list)
{
    std::memset(&list, 0, sizeof list);
    Fd fd(::open(nk_path(device_path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return ListRead::missing;
    CameraList image{};
    const ssize_t n = read_full(fd.fd, &image, sizeof image);
    if (n != static_cast<ssize_t>(sizeof image)) {
        std::printf("%s: %zd bytes, not a camera list; taken as empty.\n", device_path, n);
        std::fflush(stdout);
        return ListRead::short_file;
    }
    camera_list_sanitize(image);
    list = image;
    return ListRead::ok;
}

int camera_list_write(const char* device_path, const CameraList& list)
{
    const std::string_view image(reinterpret_cast<const char*>(&list), sizeof list);
    if (replace_file(nk_path(device_path), image, true) != ReplaceResult::ok) {
        std::printf("write %s fail.\n", device_path);
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

void registry_load_at_start()
{
    std::memset(&OnvifDevicelist, 0, sizeof OnvifDevicelist);
    CameraList image{};
    ListRead result = camera_list_read(REGISTRY_FILE, image);
    if (result == ListRead::missing) {
        std::printf("open /mnt/mtd/save_onvif_dev fail.\n");
        copy_factory_registry();
        result = camera_list_read(REGISTRY_FILE, image);
        if (result == ListRead::missing)
            std::printf("open /mnt/mtd/save_onvif_dev fail, again.\n");
    }
    std::fflush(stdout);
    OnvifDevicelist = image;
}

void registry_reload()
{
    CameraList image{};
    if (camera_list_read(REGISTRY_FILE, image) == ListRead::missing) {
        std::printf("open /mnt/mtd/save_onvif_dev fail.\n");
        std::fflush(stdout);
    }
    OnvifDevicelist = image;
}

int registry_replace(const CameraList& image)
{
    CameraList copy = image;
    camera_list_sanitize(copy);
    OnvifDevicelist = copy;
    return camera_list_write(REGISTRY_FILE, copy);
}

int registry_find_address(const char* address)
{
    const int count = camera_list_count(OnvifDevicelist);
    for (int i = 0; i < count; ++i) {
        if (std::strncmp(OnvifDevicelist.entries[i].address, address,
                         sizeof OnvifDevicelist.entries[i].address) == 0)
            return i;
    }
    return -1;
}

void registry_save_entry(const CameraEntry& entry)
{
    const int found = registry_find_address(entry.address);
    if (found >= 0) {
        CameraEntry& saved = OnvifDevicelist.entries[found];
        saved.port = entry.port;
        camera_text_copy(saved.user, entry.user);
        camera_text_copy(saved.password, entry.password);
    } else {
        const int count = camera_list_count(OnvifDevicelist);
        if (count < CAMERA_LIST_MAX) {
            CameraEntry& added = OnvifDevicelist.entries[count];
            camera_text_copy(added.address, entry.address);
            added.port = entry.port;
            camera_text_copy(added.user, entry.user);
            camera_text_copy(added.password, entry.password);
            added.number = entry.number;
            OnvifDevicelist.count = count + 1;
        }
    }
    camera_list_write(REGISTRY_FILE, OnvifDevicelist);
}

void camera_text_copy(char* field, int size, const char* text)
{
    if (size <= 0)
        return;
    std::memset(field, 0, static_cast<size_t>(size));
    if (text == nullptr)
        return;
    const size_t length = strnlen(text, static_cast<size_t>(size) - 1);
    std::memcpy(field, text, length);
}
