// The seam between the firmware and what it runs on.
//
// Everything the firmware needs that a PC does not have goes through these
// calls: the four panel devices, physical register access, programs started
// by name, and the root directory that every absolute device path lives
// under. Two backends implement them: platform/device (the real device) and
// sim/backend (the bench's in-process hardware models). The backend is chosen
// at link time; firmware code never asks which one it has.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// ---- Panel devices -------------------------------------------------------
// The device paths the firmware opens: "/dev/ftgpio_irq", "/dev/gpio_pin_mux",
// "/dev/ftsar_adc010_0_key", "/dev/ftsar_adc010_0_dry". Each call has the
// meaning of the POSIX call of the same name and sets errno on failure.
int dev_open(const char* path, int flags);
int dev_ioctl(int fd, unsigned long request, void* arg);
ssize_t dev_read(int fd, void* buf, size_t len);
ssize_t dev_write(int fd, const void* buf, size_t len);
int dev_close(int fd);

// ---- Physical registers (what the devmem tool does) ---------------------
// reg_read returns 0 and stores the 32-bit word at `phys_addr`, or -1.
int reg_read(uint32_t phys_addr, uint32_t* value);
// reg_write returns 0 on success, -1 on failure.
int reg_write(uint32_t phys_addr, uint32_t value);

// ---- Programs run by name ------------------------------------------------
// Stops every process of that name (what "killall -9 NAME" does).
// Returns 0 when at least one was signalled, -1 otherwise.
int prog_stop(const char* name);
// Asks every process of that name to end (what "killall NAME" does:
// SIGTERM, so that it can shut down cleanly). Returns as prog_stop.
int prog_terminate(const char* name);
// Starts a program by argument vector (argv[0] is the program name) without
// waiting for it; it is reaped when it ends. Returns 0 when it was started.
int prog_start(const char* const argv[]);
// Reboots the device. On the bench this ends the process with
// NK_REBOOT_STATUS and the bench starts the keyboard again on the same root.
void prog_reboot();

// Exit status with which the bench backend ends the process on a reboot.
constexpr int NK_REBOOT_STATUS = 100;

// ---- Paths ---------------------------------------------------------------
// The root directory that device paths are resolved against: "/" on the
// device, the keyboard's image directory on the bench (NK_ROOT). No trailing
// slash except for "/" itself.
const std::string& nk_root();
// Maps an absolute device path ("/mnt/mtd/net_conf") to the host path.
// "/proc/..." and "/sys/..." are returned unchanged.
std::string nk_path(const char* device_path);
inline std::string nk_path(const std::string& device_path) { return nk_path(device_path.c_str()); }

// ---- Network changes -----------------------------------------------------
// True when the firmware may change the interfaces and routes of the network
// namespace it runs in: always on the device; on the bench only outside the
// host's own namespace, so that no test or program started by hand there can
// reconfigure the machine it runs on.
bool net_changes_allowed();

// ---- Start-up check ------------------------------------------------------
// Called first in main. The device backend accepts; the bench backend
// refuses to run in the host's own network namespace (it would configure the
// host's interfaces) and ends the process with a message.
void platform_startup_check(const char* program_name);
