#include "core/system/tavi_ProgressBarDataSource.h"

namespace Tavi {

bool CProgressBarDataSource::IsCancelled()
{
    if (m_bCancelled.load())
        return true;
    m_lastQuery.store(std::time(nullptr));
    return false;
}

void CProgressBarDataSource::Cancel() { m_bCancelled.store(true); }

} // namespace Tavi
