/*
 * Keeps one lazily built generator per thread, so draws need no lock.
 */
#include "core/rand15.h"

Rand15& Rand15::ForThisThread()
{
    thread_local Rand15 generator;
    return generator;
}
