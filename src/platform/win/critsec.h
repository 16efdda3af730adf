// CRITICAL_SECTION: the Win32 in-process lock, over a recursive POSIX mutex. As on Windows, the
// thread that holds it may enter it again; it must leave it as many times as it entered.
#pragma once

#include "platform/win/wintypes.h"

#include <pthread.h>

struct CRITICAL_SECTION {
    CRITICAL_SECTION() = default;
    CRITICAL_SECTION(const CRITICAL_SECTION&) = delete;
    CRITICAL_SECTION& operator=(const CRITICAL_SECTION&) = delete;

    pthread_mutex_t mutex{};
    bool initialized = false;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
// Waits as long as it takes.
void EnterCriticalSection(LPCRITICAL_SECTION section);
// TRUE when the section was entered without waiting.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
