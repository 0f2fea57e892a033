#include "panel/gpio_pinmux.h"

#include "platform/platform.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

bool read_pin_mux(uint32_t words[PIN_MUX_WORDS])
{
    std::memset(words, 0, sizeof(uint32_t) * PIN_MUX_WORDS);
    const int fd = dev_open("/dev/gpio_pin_mux", O_RDWR);
    if (fd < 0) {
        std::printf("Can not open /dev/gpio_pin_mux\n");
        std::printf("read pin_mux_fd_gpio failed\n");
        return false;
    }
    const bool ok = dev_read(fd, words, sizeof(uint32_t) * PIN_MUX_WORDS) > 0;
    if (!ok) {
        std::memset(words, 0, sizeof(uint32_t) * PIN_MUX_WORDS);
        std::printf("read pin_mux_fd_gpio failed\n");
    }
    dev_close(fd);
    return ok;
}
