// Tavi::CCriticalSection, the lockable object that trackers and providers hold to guard data they
// share with a worker thread, and Tavi::CLocker, the scoped lock over it.
#pragma once

#include "platform/win/critsec.h"

namespace Tavi {

// A re-entrant critical section: initialised with its owner, deleted with it. Lock waits as long
// as it takes (the flag is accepted for the callers' sake and not used); both operations return 0.
class CCriticalSection {
public:
    CCriticalSection();
    virtual ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    virtual int Lock(bool flag = true);
    virtual int Unlock();
    // True when the section was taken without waiting (then Unlock it).
    virtual bool TryLock();

private:
    CRITICAL_SECTION m_section;
};

// Built on the stack of the thread that locks; never handed to another thread. The lock is
// released once, by Unlock or by the destructor, whichever comes first.
class CLocker {
public:
    CLocker(CCriticalSection& lockable, bool flag = true, bool lockNow = true);
    virtual ~CLocker();
    CLocker(const CLocker&) = delete;
    CLocker& operator=(const CLocker&) = delete;

    // Locks and records the result (0 when held). While this locker already holds the lock it
    // returns the recorded result and does not lock again, so one Unlock always releases it.
    virtual int Lock(bool flag = true);
    // The unlock result (0) when a lock was held; -1 and nothing done when none is.
    virtual int Unlock();
    virtual CCriticalSection& GetLockable();
    virtual const CCriticalSection& GetLockable() const;

private:
    CCriticalSection& m_lockable;
    int m_nLockResult = -1; // -1 while nothing is held
};

} // namespace Tavi
