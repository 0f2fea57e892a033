// The bench's register file, behind reg_read/reg_write of the seam.
// It starts with the power-on values of the pin multiplexer and the pull
// registers (sim/hw/panel_model.h); every other register reads 0.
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
// Every firmware write so far, in order.
std::vector<RegisterWrite> regfile_writes();
// Back to the power-on values, with no writes recorded.
void regfile_reset();
