#include "core/system/tavi_DllDirectoryHelper.h"

#include <mutex>

namespace Tavi {

namespace {
std::mutex g_mutex;
std::wstring g_directory;
} // namespace

CDllDirectoryHelper::CDllDirectoryHelper(const wchar_t* directory) { SetDirectory(directory); }

CDllDirectoryHelper::~CDllDirectoryHelper() { SetDirectory(L""); }

std::wstring CDllDirectoryHelper::GetDirectory()
{
    std::lock_guard lock(g_mutex);
    return g_directory;
}

void CDllDirectoryHelper::SetDirectory(const wchar_t* directory)
{
    std::lock_guard lock(g_mutex);
    g_directory = directory ? directory : L"";
}

} // namespace Tavi
