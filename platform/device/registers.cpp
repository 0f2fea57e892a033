// Device backend: physical register access through a mapping of /dev/mem,
// which is what the devmem tool does, without starting a shell.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Maps the page holding `phys_addr`; returns a pointer to the word or null.
volatile uint32_t* map_word(uint32_t phys_addr, int fd, void** page, size_t* page_size)
{
    *page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const off_t base = static_cast<off_t>(phys_addr & ~(static_cast<uint32_t>(*page_size) - 1));
    *page = mmap(nullptr, *page_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, base);
    if (*page == MAP_FAILED)
        return nullptr;
    return reinterpret_cast<volatile uint32_t*>(static_cast<char*>(*page) + (phys_addr - base));
}

} // namespace

int reg_read(uint32_t phys_addr, uint32_t* value)
{
    const int fd = ::open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0)
        return -1;
    void* page = nullptr;
    size_t size = 0;
    volatile uint32_t* word = map_word(phys_addr, fd, &page, &size);
    int rc = -1;
    if (word != nullptr) {
        *value = *word;
        munmap(page, size);
        rc = 0;
    }
    ::close(fd);
    return rc;
}

int reg_write(uint32_t phys_addr, uint32_t value)
{
    const int fd = ::open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0)
        return -1;
    void* page = nullptr;
    size_t size = 0;
    volatile uint32_t* word = map_word(phys_addr, fd, &page, &size);
    int rc = -1;
    if (word != nullptr) {
        *word = value;
        munmap(page, size);
        rc = 0;
    }
    ::close(fd);
    return rc;
}
