// Log lines of the DHCP client: "<level name>, <message>" on standard output.
#pragma once

enum DhcpLogLevel {
    LOG_LVL_EMERG = 0,
    LOG_LVL_ALERT = 1,
    LOG_LVL_CRIT = 2,
    LOG_LVL_WARNING = 3,
    LOG_LVL_ERR = 4,
    LOG_LVL_INFO = 5,
    LOG_LVL_DEBUG = 6,
};

// Prints the level name with "%s, ", then the message and a newline. "%m"
// is not expanded here: callers format the system error text themselves.
void dhcp_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
