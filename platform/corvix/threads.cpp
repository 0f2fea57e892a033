// Thread creation: detached threads, never joined.
#include "platform/corvix.h"

#include <pthread.h>

extern "C" int cx_thread_create(void*, cx_thread_fn routine, void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, routine, arg);
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}
