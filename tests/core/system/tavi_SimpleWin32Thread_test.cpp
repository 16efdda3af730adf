// ctest-labels: unit
#include "core/system/tavi_SimpleWin32Thread.h"

#include "core/base/tavi_exception.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

TAVI_SOURCE_FILE("tests/core/tavi_SimpleWin32Thread_test")

using namespace Tavi;

namespace {

// A one-shot signal between threads.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void WaitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }
    bool WaitOpenFor(std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

struct Job {
    DWORD result = 0;
    Gate gate;   // the procedure waits for it when waitForGate is set
    bool waitForGate = false;
    std::thread::id ranOn;
};

DWORD RunJob(void* p)
{
    auto* job = static_cast<Job*>(p);
    job->ranOn = std::this_thread::get_id();
    if (job->waitForGate)
        job->gate.WaitOpen();
    return job->result;
}

struct PumpCounter {
    int calls = 0;
    Gate* toOpen = nullptr;
};

void CountPump(void* p)
{
    auto* counter = static_cast<PumpCounter*>(p);
    ++counter->calls;
    if (counter->toOpen)
        counter->toOpen->Open();
}

// Restores the process-wide threads switch.
struct ThreadsSwitchGuard {
    bool saved = CSimpleWin32Thread::AreThreadsEnabled();
    ~ThreadsSwitchGuard() { CSimpleWin32Thread::SetThreadsEnabled(saved); }
};

int RaisedCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CException& e) {
        return GetOriginalErrorCode(e);
    }
    return -1;
}

} // namespace

class ThreadExitCode : public ::testing::TestWithParam<DWORD> {};

// 259 is also the code of a worker still running: a procedure returning it must not hang the wait.
TEST_P(ThreadExitCode, WaitReturnsTheProcedureResult)
{
    Job job;
    job.result = GetParam();
    CSimpleWin32Thread thread;
    thread.Start(&RunJob, &job);
    DWORD code = 0;
    thread.Wait(nullptr, nullptr, &code);
    EXPECT_EQ(code, GetParam());
    EXPECT_NE(job.ranOn, std::this_thread::get_id());
    EXPECT_EQ(thread.GetHandle(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codes, ThreadExitCode, ::testing::Values(DWORD{0}, DWORD{7}, DWORD{259}, DWORD{0xFFFFFFFF}));

TEST(SimpleWin32Thread, PumpRunsOnTheWaitingThreadWhileTheWorkerRuns)
{
    // The worker can only finish once the pump has run.
    Job job;
    job.result = 3;
    job.waitForGate = true;
    PumpCounter counter;
    counter.toOpen = &job.gate;
    CSimpleWin32Thread thread;
    thread.Start(&RunJob, &job);
    DWORD code = 0;
    thread.Wait(&CountPump, &counter, &code);
    EXPECT_GE(counter.calls, 1);
    EXPECT_EQ(code, 3u);
}

TEST(SimpleWin32Thread, PumpIsNotCalledWhenTheWorkerHasAlreadyFinished)
{
    Job job;
    job.result = 259;
    CSimpleWin32Thread thread;
    thread.Start(&RunJob, &job);
    DWORD code = 0;
    while (thread.IsRunning(&code))
        std::this_thread::yield();
    EXPECT_EQ(code, 259u); // the code of a finished worker, not "still active"
    PumpCounter counter;
    thread.Wait(&CountPump, &counter, &code);
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(code, 259u);
}

TEST(SimpleWin32Thread, IsRunningWhileTheProcedureRuns)
{
    Job job;
    job.result = 12;
    job.waitForGate = true;
    CSimpleWin32Thread thread;
    thread.Start(&RunJob, &job);
    DWORD code = 0;
    EXPECT_TRUE(thread.IsRunning(&code));
    EXPECT_EQ(code, CSimpleWin32Thread::kStillActive);
    EXPECT_FALSE(thread.HasFinished());
    EXPECT_FALSE(thread.Terminate(1)); // not supported
    job.gate.Open();
    thread.Wait(nullptr, nullptr, &code);
    EXPECT_EQ(code, 12u);
    EXPECT_EQ(RaisedCode([&] { thread.IsRunning(); }), 6); // no handle after the wait
}

TEST(SimpleWin32Thread, ArgumentAndStateErrors)
{
    CSimpleWin32Thread thread;
    EXPECT_EQ(RaisedCode([&] { thread.Wait(); }), 5023);
    EXPECT_EQ(RaisedCode([&] { thread.Start(nullptr, nullptr); }), 160);
    EXPECT_FALSE(thread.Terminate(1));
    EXPECT_FALSE(thread.SetPriority(0));
    EXPECT_EQ(thread.GetHandle(), nullptr);

    Job job;
    thread.Start(&RunJob, &job);
    thread.Wait();
    EXPECT_EQ(RaisedCode([&] { thread.Wait(); }), 5023); // the handle is gone
}

TEST(SimpleWin32Thread, ImpersonationWithoutATokenRunsNormally)
{
    Job job;
    job.result = 5;
    CSimpleWin32Thread thread;
    thread.Start(&RunJob, &job, true);
    DWORD code = 0;
    thread.Wait(nullptr, nullptr, &code);
    EXPECT_EQ(code, 5u);
}

namespace {

struct FailingWork {
    std::exception_ptr failure; // left by the procedure, raised again by the caller
};

DWORD RunFailingWork(void* p)
{
    auto* work = static_cast<FailingWork*>(p);
    try {
        TAVI_THROW(FailingWork, CErrorIdSpec(473, 0), L"from the worker");
    } catch (...) {
        work->failure = std::current_exception();
    }
    return 1;
}

DWORD RunEscapingFailure(void*) { throw std::runtime_error("escaped from the procedure"); }

} // namespace

TEST(SimpleWin32Thread, FailureLeftByTheProcedureIsRaisedAgainAfterTheWait)
{
    FailingWork work;
    CSimpleWin32Thread thread;
    thread.Start(&RunFailingWork, &work);
    DWORD code = 0;
    thread.Wait(nullptr, nullptr, &code);
    EXPECT_EQ(code, 1u);
    ASSERT_TRUE(work.failure);
    try {
        std::rethrow_exception(work.failure);
        FAIL() << "nothing raised";
    } catch (const CException& e) {
        EXPECT_EQ(GetOriginalErrorCode(e), 473);
        EXPECT_EQ(e.GetInfo().m_strExtra, L"from the worker");
    }
}

TEST(SimpleWin32Thread, FailureEscapingTheProcedureEndsOnlyTheWorker)
{
    velmora::test::LogCapture log;
    CSimpleWin32Thread thread;
    thread.Start(&RunEscapingFailure, nullptr);
    DWORD code = 0;
    thread.Wait(nullptr, nullptr, &code);
    EXPECT_EQ(code, CSimpleWin32Thread::kUnhandledException);
    EXPECT_TRUE(log.Contains("escaped from the procedure"));
}

TEST(SimpleWin32Thread, WithThreadsOffTheProcedureRunsOnTheCallingThread)
{
    ThreadsSwitchGuard guard;
    CSimpleWin32Thread::SetThreadsEnabled(false);
    CSimpleWin32Thread thread;
    Job job;
    job.result = 259;
    thread.Start(&RunJob, &job);
    EXPECT_EQ(job.ranOn, std::this_thread::get_id());
    DWORD code = 0;
    EXPECT_FALSE(thread.IsRunning(&code));
    EXPECT_EQ(code, 259u);
    PumpCounter counter;
    thread.Wait(&CountPump, &counter, &code);
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(code, 259u);
    EXPECT_TRUE(thread.Terminate(9));
    thread.Wait(nullptr, nullptr, &code);
    EXPECT_EQ(code, 9u);
}

TEST(SimpleWin32Thread, SwitchIsCopiedWhenTheObjectIsBuilt)
{
    ThreadsSwitchGuard guard;
    CSimpleWin32Thread::SetThreadsEnabled(true);
    CSimpleWin32Thread thread;
    CSimpleWin32Thread::SetThreadsEnabled(false);
    Job job;
    thread.Start(&RunJob, &job);
    thread.Wait();
    EXPECT_NE(job.ranOn, std::this_thread::get_id());
}

TEST(SimpleWin32Thread, StartingAgainLeavesTheEarlierWorkerRunningUnobserved)
{
    static Job& first = *new Job; // outlives the program's statics: its worker is never waited for
    first.result = 1;
    first.waitForGate = true;
    Job second;
    second.result = 2;
    CSimpleWin32Thread thread;
    thread.Start(&RunJob, &first);
    thread.Start(&RunJob, &second);
    DWORD code = 0;
    thread.Wait(nullptr, nullptr, &code);
    EXPECT_EQ(code, 2u);
    first.gate.Open();
}

TEST(SimpleWin32Thread, PriorityOfARunningWorker)
{
    Job job;
    job.waitForGate = true;
    CSimpleWin32Thread thread;
    thread.Start(&RunJob, &job);
    EXPECT_TRUE(thread.SetPriority(-2)); // lowering needs no privilege
    EXPECT_FALSE(thread.SetPriority(5)); // not a thread priority
    job.gate.Open();
    thread.Wait();
}

namespace {

// A worker that outlives its object: it waits for `go`, then records where it ran and opens
// `finished`. Kept alive for the whole program, since nobody joins the worker.
struct DetachedJob {
    Gate go;
    Gate finished;
    std::atomic<bool> ranToTheEnd{false};
    std::thread::id ranOn;
};

DWORD RunDetachedJob(void* p)
{
    auto* job = static_cast<DetachedJob*>(p);
    job->ranOn = std::this_thread::get_id();
    job->go.WaitOpen();
    job->ranToTheEnd = true;
    job->finished.Open();
    return 0;
}

} // namespace

TEST(SimpleWin32Thread, DestroyingAnObjectWithARunningWorkerLetsItFinish)
{
    static DetachedJob& job = *new DetachedJob;
    {
        CSimpleWin32Thread thread;
        thread.Start(&RunDetachedJob, &job);
    } // the object goes while its worker waits for the gate
    EXPECT_FALSE(job.ranToTheEnd);
    job.go.Open();
    ASSERT_TRUE(job.finished.WaitOpenFor(std::chrono::seconds(30))) << "the worker never finished";
    EXPECT_TRUE(job.ranToTheEnd);
    EXPECT_NE(job.ranOn, std::this_thread::get_id());
}
