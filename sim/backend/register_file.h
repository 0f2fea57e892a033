// The bench's register file, behind reg_read/reg_write of the seam.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct RegisterWrite {
    uint32_t addr;
    uint32_t value;
};

// Presets a register without counting it as a firmware write.
void regfile_set(uint32_t phys_addr, uint32_t value);
std::map<uint32_t, uint32_t> regfile_snapshot();
std::vector<RegisterWrite> regfile_writes();
void regfile_reset();
