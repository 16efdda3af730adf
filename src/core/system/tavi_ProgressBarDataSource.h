// What a long operation asks of the progress window it runs under: whether the user cancelled.
// The window's thread sets the flag; workers read it between chunks.
#pragma once

#include <atomic>
#include <ctime>

namespace Tavi {

class CProgressBarDataSource {
public:
    CProgressBarDataSource() = default;
    virtual ~CProgressBarDataSource() = default;

    // True when the user cancelled; while not cancelled, records the time of this query.
    virtual bool IsCancelled();
    virtual void Cancel();
    std::time_t GetLastQueryTime() const { return m_lastQuery.load(); }

private:
    std::atomic<bool> m_bCancelled{false};
    std::atomic<std::time_t> m_lastQuery{0};
};

} // namespace Tavi
