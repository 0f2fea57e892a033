// Which machine the unit tests of this build run on, as the test program
// itself sees it: the ELF header of its own file and uname(). In the ARM
// build it runs under the emulator; the line it prints says so.
#include <elf.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Processor {
    const char* name;  // CMAKE_SYSTEM_PROCESSOR
    uint16_t elf_machine;
    unsigned char elf_class;
    const char* uname_prefix;
};

const Processor kProcessors[] = {
    {"arm", EM_ARM, ELFCLASS32, "arm"},
    {"x86_64", EM_X86_64, ELFCLASS64, "x86_64"},
    {"aarch64", EM_AARCH64, ELFCLASS64, "aarch64"},
};

const Processor* processor_named(const std::string& name)
{
    for (const Processor& p : kProcessors)
        if (name == p.name)
            return &p;
    return nullptr;
}

TEST(Target, RunsOnTheProcessorItWasBuiltFor)
{
    const Processor* expected = processor_named(NK_TARGET_PROCESSOR);
    ASSERT_NE(expected, nullptr) << "no entry for " << NK_TARGET_PROCESSOR;

    // e_ident, e_type and e_machine are at the same offsets in both classes.
    unsigned char header[EI_NIDENT + 4] = {};
    std::ifstream self("/proc/self/exe", std::ios::binary);
    ASSERT_TRUE(self.read(reinterpret_cast<char*>(header), sizeof header));
    ASSERT_EQ(0, std::memcmp(header, ELFMAG, SELFMAG));
    ASSERT_EQ(ELFDATA2LSB, header[EI_DATA]);
    const uint16_t machine = static_cast<uint16_t>(header[EI_NIDENT + 2] | header[EI_NIDENT + 3] << 8);

    utsname u{};
    ASSERT_EQ(0, uname(&u));
    std::printf("runs on %s (ELF machine %u, %d-bit): char is %s, long %zu bytes, time_t %zu bytes, "
                "off_t %zu bytes\n",
                u.machine, machine, header[EI_CLASS] == ELFCLASS32 ? 32 : 64,
                std::numeric_limits<char>::is_signed ? "signed" : "unsigned", sizeof(long), sizeof(std::time_t),
                sizeof(off_t));

    EXPECT_EQ(expected->elf_machine, machine);
    EXPECT_EQ(expected->elf_class, header[EI_CLASS]);
    EXPECT_EQ(0, std::strncmp(u.machine, expected->uname_prefix, std::strlen(expected->uname_prefix)))
        << u.machine;
    // Directory scans and file sizes need 64-bit offsets on every target.
    EXPECT_EQ(8u, sizeof(off_t));
}

} // namespace
