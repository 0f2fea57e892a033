#include "app/process.h"

#include <sys/select.h>
#include <time.h>

void rsleep(long microseconds)
{
    struct timeval tv;
    tv.tv_sec = microseconds / 1000000;
    tv.tv_usec = microseconds % 1000000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

void nsleep(long nanoseconds)
{
    struct timespec ts;
    ts.tv_sec = 0;
    ts.tv_nsec = nanoseconds;
    nanosleep(&ts, nullptr);
}
