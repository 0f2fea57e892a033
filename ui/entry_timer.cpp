// The text-entry timer thread.
#include "ui/entry.h"

#include "app/process.h"

void* thread_type_timer(void*)
{
    for (;;) {
        rsleep(100000);
        type_timer_tick();
    }
}
