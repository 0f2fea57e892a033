// The crypto library's clean-up at exit is turned off: the worker threads
// are never joined and may be inside a camera request (digest, random
// nonce) while main returns, and that clean-up would free the library's
// tables under them. The process's memory goes with the process anyway.
#include "app/process.h"

#include <openssl/crypto.h>

void keep_crypto_through_exit()
{
    // Only the first initialisation decides (libraries older than 1.1.1 have
    // no clean-up at exit at all).
#ifdef OPENSSL_INIT_NO_ATEXIT
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
}
