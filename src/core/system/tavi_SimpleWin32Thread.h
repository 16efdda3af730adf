// CSimpleWin32Thread: runs one procedure on a worker thread and lets the starting thread wait for
// it while a pump function of its own (message processing, progress) runs every 100 ms.
//
// The procedure owns its failures: it catches what it raises, leaves the outcome in its
// parameter, and the starting thread raises it again after Wait.
#pragma once

#include "platform/win/wintypes.h"

#include <memory>

class CSimpleWin32Thread {
public:
    // The procedure: takes its parameter, returns the worker's exit code.
    using ThreadProc = DWORD (*)(void* parameter);
    // Called on the waiting thread between waits.
    using PumpProc = void (*)(void* parameter);

    // The exit code of a worker that has not finished yet (STILL_ACTIVE).
    static constexpr DWORD kStillActive = 259;
    // The exit code of a worker whose procedure let a failure escape.
    static constexpr DWORD kUnhandledException = 574;

    CSimpleWin32Thread();
    virtual ~CSimpleWin32Thread();
    // One object owns its worker's handle; it is closed once.
    CSimpleWin32Thread(const CSimpleWin32Thread&) = delete;
    CSimpleWin32Thread& operator=(const CSimpleWin32Thread&) = delete;

    // Process-wide switch, on by default: when off, Start runs the procedure on the calling
    // thread. Objects copy it when they are built.
    static void SetThreadsEnabled(bool enabled);
    static bool AreThreadsEnabled();

    // Raises 160 without a procedure. With impersonate the caller's thread token would be handed
    // to the worker; there is no such token here, so the worker runs as the process.
    void Start(ThreadProc procedure, void* parameter, bool impersonate = false);
    // Waits until the worker has finished (not until its exit code stops being 259), calling
    // pump(pumpParameter) before every wait of at most 100 ms; then closes the handle. Raises 5023
    // when threads are on and nothing was started.
    void Wait(PumpProc pump = nullptr, void* pumpParameter = nullptr, DWORD* exitCode = nullptr);
    // True while the worker has not finished; false when threads are off. Raises 6 without a handle.
    bool IsRunning(DWORD* exitCode = nullptr);
    bool HasFinished(DWORD* exitCode = nullptr);
    // Ending a thread by force is not supported: false (threads off: records the code, true).
    bool Terminate(DWORD exitCode);
    // Windows thread priorities (-15, -2 … 2, 15) as nice values of the worker; true when applied.
    bool SetPriority(int priority);
    // The worker's handle, null when none; CloseHandle lets the worker run on unobserved.
    HANDLE GetHandle() const;
    void CloseHandle();

private:
    struct CWorker;

    bool m_bThreadsOn;
    std::shared_ptr<CWorker> m_pWorker; // the thread handle
    DWORD m_dwExitCode = 0xFFFFFFFF;
};
