#include "platform/win/critsec.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A failing mutex call means a section used before InitializeCriticalSection, after
// DeleteCriticalSection or left by a thread that does not hold it: a programming error that
// would otherwise corrupt the data the section guards.
void CheckMutexCall(int rc, const char* what)
{
    if (rc != 0) {
        std::fprintf(stderr, "critical section: %s failed (%d)\n", what, rc);
        std::abort();
    }
}

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attr;
    CheckMutexCall(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
    CheckMutexCall(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE), "pthread_mutexattr_settype");
    CheckMutexCall(pthread_mutex_init(&section->mutex, &attr), "pthread_mutex_init");
    pthread_mutexattr_destroy(&attr);
    section->initialized = true;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    if (!section->initialized)
        return;
    pthread_mutex_destroy(&section->mutex);
    section->initialized = false;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    CheckMutexCall(section->initialized ? pthread_mutex_lock(&section->mutex) : -1, "EnterCriticalSection");
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (!section->initialized)
        CheckMutexCall(-1, "TryEnterCriticalSection");
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    CheckMutexCall(section->initialized ? pthread_mutex_unlock(&section->mutex) : -1, "LeaveCriticalSection");
}
