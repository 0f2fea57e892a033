// Device backend: physical register access through a mapping of /dev/mem,
// which is what the devmem tool does, without starting a shell.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Maps the page holding `phys_addr` through /dev/mem, hands the word to
// `access` and unmaps it again; -1 when the device or the mapping fails.
template <typename Access>
int with_register(uint32_t phys_addr, Access access)
{
    const int fd = ::open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0)
        return -1;
    const size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const off_t base = static_cast<off_t>(phys_addr & ~(static_cast<uint32_t>(page_size) - 1));
    void* page = mmap(nullptr, page_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, base);
    int rc = -1;
    if (page != MAP_FAILED) {
        access(*reinterpret_cast<volatile uint32_t*>(static_cast<char*>(page) + (phys_addr - base)));
        munmap(page, page_size);
        rc = 0;
    }
    ::close(fd);
    return rc;
}

} // namespace

int reg_read(uint32_t phys_addr, uint32_t* value)
{
    return with_register(phys_addr, [value](volatile uint32_t& word) { *value = word; });
}

int reg_write(uint32_t phys_addr, uint32_t value)
{
    return with_register(phys_addr, [value](volatile uint32_t& word) { word = value; });
}
