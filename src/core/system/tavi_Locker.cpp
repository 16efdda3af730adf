#include "core/system/tavi_Locker.h"

namespace Tavi {

CCriticalSection::CCriticalSection() { InitializeCriticalSection(&m_section); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_section); }

int CCriticalSection::Lock(bool /*flag*/)
{
    EnterCriticalSection(&m_section);
    return 0;
}

int CCriticalSection::Unlock()
{
    LeaveCriticalSection(&m_section);
    return 0;
}

bool CCriticalSection::TryLock() { return TryEnterCriticalSection(&m_section) != FALSE; }

CLocker::CLocker(CCriticalSection& lockable, bool flag, bool lockNow) : m_lockable(lockable)
{
    if (lockNow)
        Lock(flag);
}

CLocker::~CLocker() { Unlock(); }

int CLocker::Lock(bool flag)
{
    if (m_nLockResult == 0)
        return m_nLockResult;
    m_nLockResult = m_lockable.Lock(flag);
    return m_nLockResult;
}

int CLocker::Unlock()
{
    if (m_nLockResult == -1)
        return -1;
    m_nLockResult = -1;
    return m_lockable.Unlock();
}

CCriticalSection& CLocker::GetLockable() { return m_lockable; }

const CCriticalSection& CLocker::GetLockable() const { return m_lockable; }

} // namespace Tavi
