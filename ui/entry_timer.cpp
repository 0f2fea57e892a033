// The text-entry timer thread.
#include "ui/entry.h"

#include <pthread.h>
#include <cstdio>

#include "app/process.h"
#include "onvif/discovery.h"
#include "ui/ui_state.h"

void* thread_type_timer(void*)
{
    pthread_setname_np(pthread_self(), "type_timer");  // for top -H and gdb
    for (;;) {
        rsleep(100000);
        type_timer_tick();
        // A discovery asked for by the local control service.
        if (SearchOnvifFlag.load() == 1) {
            SearchOnvifFlag = 0;
            std::printf("Search onvif device.\n");
            if (OnvifClientDiscovery() != 0) {
                std::printf("discover failed!\n");
                SearchOnvifResult = 2;
            } else {
                SearchOnvifResult = 1;
            }
            std::fflush(stdout);
        }
    }
}
