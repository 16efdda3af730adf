#include "core/system/tavi_SimpleWin32Thread.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/errno_map.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

TAVI_SOURCE_FILE("src/tavi_SimpleWin32Thread")

namespace {

constexpr DWORD kErrorInvalidState = 5023; // ERROR_INVALID_STATE
constexpr auto kPumpInterval = std::chrono::milliseconds(100);

std::atomic<bool> g_bThreadsEnabled{true};

// Windows thread priorities and the nice values that stand for them.
bool NiceForPriority(int priority, int* nice)
{
    switch (priority) {
    case -15: *nice = 19; return true;  // THREAD_PRIORITY_IDLE
    case -2: *nice = 10; return true;   // THREAD_PRIORITY_LOWEST
    case -1: *nice = 5; return true;    // THREAD_PRIORITY_BELOW_NORMAL
    case 0: *nice = 0; return true;     // THREAD_PRIORITY_NORMAL
    case 1: *nice = -5; return true;    // THREAD_PRIORITY_ABOVE_NORMAL
    case 2: *nice = -10; return true;   // THREAD_PRIORITY_HIGHEST
    case 15: *nice = -20; return true;  // THREAD_PRIORITY_TIME_CRITICAL
    default: return false;
    }
}

} // namespace

// The worker's shared state: the starting thread and the worker each hold it, so that a closed
// handle never leaves the worker writing into freed memory.
struct CSimpleWin32Thread::CWorker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool tidKnown = false;
    pid_t tid = 0;
    DWORD exitCode = kStillActive;
};

namespace {

// The worker entry. A failure that escapes the procedure would end the process; it is logged and
// ends the worker with kUnhandledException instead.
DWORD RunProcedure(CSimpleWin32Thread::ThreadProc procedure, void* parameter)
{
    try {
        return procedure(parameter);
    } catch (const std::exception& e) {
        Tavi::LogException(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_ERROR, e);
    } catch (...) {
        Tavi::LogText(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_ERROR, L"Unknown exception catched");
    }
    return CSimpleWin32Thread::kUnhandledException;
}

} // namespace

CSimpleWin32Thread::CSimpleWin32Thread() : m_bThreadsOn(g_bThreadsEnabled.load()) {}

CSimpleWin32Thread::~CSimpleWin32Thread() { CloseHandle(); }

void CSimpleWin32Thread::SetThreadsEnabled(bool enabled) { g_bThreadsEnabled.store(enabled); }

bool CSimpleWin32Thread::AreThreadsEnabled() { return g_bThreadsEnabled.load(); }

void CSimpleWin32Thread::Start(ThreadProc procedure, void* parameter, bool /*impersonate*/)
{
    if (!procedure)
        TAVI_THROW(CSimpleWin32Thread, Tavi::CErrorIdSpec(ERROR_BAD_ARGUMENTS, 2));
    // Impersonation: threads carry no token of their own here (as a thread without one on
    // Windows, ERROR_NO_TOKEN), so the worker always runs as the process.

    if (!m_bThreadsOn) {
        m_dwExitCode = RunProcedure(procedure, parameter);
        return;
    }

    // A worker started earlier and never waited for runs on unobserved.
    CloseHandle();

    auto worker = std::make_shared<CWorker>();
    try {
        worker->thread = std::thread(
            [](std::shared_ptr<CWorker> w, ThreadProc proc, void* param) {
                {
                    std::lock_guard<std::mutex> lock(w->mutex);
                    w->tid = gettid();
                    w->tidKnown = true;
                }
                w->cv.notify_all();
                DWORD code = RunProcedure(proc, param);
                {
                    std::lock_guard<std::mutex> lock(w->mutex);
                    w->exitCode = code;
                    w->done = true;
                }
                w->cv.notify_all();
            },
            worker, procedure, parameter);
    } catch (const std::system_error& e) {
        DWORD code = velmora::win::SetLastErrorFromErrno(e.code().value());
        TAVI_THROW(CSimpleWin32Thread, Tavi::CErrorIdSpec(static_cast<int>(code), 2));
    }
    m_pWorker = std::move(worker);
}

void CSimpleWin32Thread::Wait(PumpProc pump, void* pumpParameter, DWORD* exitCode)
{
    if (m_bThreadsOn) {
        if (!m_pWorker)
            TAVI_THROW(CSimpleWin32Thread, Tavi::CErrorIdSpec(kErrorInvalidState, 2));
        CWorker& w = *m_pWorker;
        std::unique_lock<std::mutex> lock(w.mutex);
        while (!w.done) {
            if (pump) {
                lock.unlock();
                pump(pumpParameter);
                lock.lock();
            }
            w.cv.wait_for(lock, kPumpInterval, [&w] { return w.done; });
        }
        m_dwExitCode = w.exitCode;
        lock.unlock();
        w.thread.join();
    }
    CloseHandle();
    if (exitCode)
        *exitCode = m_dwExitCode;
}

bool CSimpleWin32Thread::IsRunning(DWORD* exitCode)
{
    if (!m_bThreadsOn) {
        if (exitCode)
            *exitCode = m_dwExitCode;
        return false;
    }
    if (!m_pWorker) {
        SetLastError(ERROR_INVALID_HANDLE);
        TAVI_THROW(CSimpleWin32Thread, Tavi::CErrorIdSpec(ERROR_INVALID_HANDLE, 2));
    }
    std::lock_guard<std::mutex> lock(m_pWorker->mutex);
    if (exitCode)
        *exitCode = m_pWorker->exitCode;
    return !m_pWorker->done;
}

bool CSimpleWin32Thread::HasFinished(DWORD* exitCode) { return !IsRunning(exitCode); }

bool CSimpleWin32Thread::Terminate(DWORD exitCode)
{
    if (!m_bThreadsOn) {
        m_dwExitCode = exitCode;
        return true;
    }
    // A thread cannot be ended safely from outside (locks it holds would stay held).
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool CSimpleWin32Thread::SetPriority(int priority)
{
    int nice = 0;
    if (!m_pWorker) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!NiceForPriority(priority, &nice)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    CWorker& w = *m_pWorker;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.cv.wait(lock, [&w] { return w.tidKnown; });
    // The worker cannot finish while the lock is held, so its thread id is still its own.
    if (w.done) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(w.tid), nice) != 0) {
        velmora::win::SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

HANDLE CSimpleWin32Thread::GetHandle() const { return m_pWorker.get(); }

void CSimpleWin32Thread::CloseHandle()
{
    if (!m_pWorker)
        return;
    if (m_pWorker->thread.joinable())
        m_pWorker->thread.detach();
    m_pWorker.reset();
}
