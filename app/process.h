// Process-wide words of the start-up and stop sequence.
#pragma once

#include <atomic>

// 1 asks main to stop; set by any thread or signal handler, read by main.
extern std::atomic<int> poweroff;
// 1 asks main to reboot the device after stopping.
extern std::atomic<int> restartflag;
// Operating-mode character: always '0', the network keyboard.
extern char KeyboardMode;
// The running build's stamp record (14 digits, 'A', 0).
extern char CompileVersion[16];

// Sleeps by select() with no descriptors.
void rsleep(long microseconds);
// Sleeps by nanosleep() for less than one second.
void nsleep(long nanoseconds);

// Writes the 14-digit build date and time (YYYYMMDDhhmmss) into `buffer`
// (at least 15 bytes), prints it as "YYYY/MM/DD hh:mm:ss" and returns 0.
int GetCompileDateTime(char* buffer);
// Formats the stamp digits from texts in the compiler's __DATE__ ("Sep  3
// 2019") and __TIME__ ("16:00:58") formats; prints the date line.
void format_build_stamp(const char* date_text, const char* time_text, char* digits15);
// Keeps /mnt/mtd/Check_info equal to the running build stamp.
void CheckVersion();

// Clears stale flash files after a firmware change (step 2 of the start).
void check_firmware_change();

// Keeps the crypto library's clean-up from running at exit under the worker
// threads. Called first in main, before anything uses the library.
void keep_crypto_through_exit();

void sig_handler(int sig);
void on_signal(int sig);
void install_signal_handlers();
