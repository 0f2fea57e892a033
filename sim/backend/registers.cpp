// Bench backend: physical registers are a register file; every write is kept
// so that tests can read back what the firmware wrote.
#include "sim/backend/register_file.h"

#include "platform/platform.h"
#include "sim/hw/panel_model.h"

#include <mutex>

namespace {

std::map<uint32_t, uint32_t> power_on()
{
    std::map<uint32_t, uint32_t> r;
    for (uint32_t i = 0; i < kPinMuxPowerOn.size(); ++i)
        r[0x99000050 + 4 * i] = kPinMuxPowerOn[i];
    r[0x99700018] = kPull18PowerOn;
    r[0x9970001C] = kPull1CPowerOn;
    return r;
}

std::mutex g_regs_lock;
std::map<uint32_t, uint32_t> g_regs = power_on();
std::vector<RegisterWrite> g_writes;

} // namespace

int reg_read(uint32_t phys_addr, uint32_t* value)
{
    std::lock_guard<std::mutex> guard(g_regs_lock);
    auto it = g_regs.find(phys_addr);
    *value = it == g_regs.end() ? 0 : it->second;
    return 0;
}

int reg_write(uint32_t phys_addr, uint32_t value)
{
    std::lock_guard<std::mutex> guard(g_regs_lock);
    g_regs[phys_addr] = value;
    g_writes.push_back({phys_addr, value});
    return 0;
}

void regfile_set(uint32_t phys_addr, uint32_t value)
{
    std::lock_guard<std::mutex> guard(g_regs_lock);
    g_regs[phys_addr] = value;
}

std::map<uint32_t, uint32_t> regfile_snapshot()
{
    std::lock_guard<std::mutex> guard(g_regs_lock);
    return g_regs;
}

std::vector<RegisterWrite> regfile_writes()
{
    std::lock_guard<std::mutex> guard(g_regs_lock);
    return g_writes;
}

void regfile_reset()
{
    std::lock_guard<std::mutex> guard(g_regs_lock);
    g_regs = power_on();
    g_writes.clear();
}
