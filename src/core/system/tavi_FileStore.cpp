#include "core/system/tavi_FileStore.h"

#include "core/base/tavi_date.h"
#include "core/base/tavi_exception.h"
#include "platform/win/filetime.h"

#include <cstdio>

#include <sys/stat.h>

TAVI_SOURCE_FILE("src/tavi_FileStore")

namespace Tavi::FileStore::Driver {

bool CWinFileSystem::GetFileInfo(const std::wstring& path, CFile& file)
{
    const size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos)
        return false;
    const std::string narrow = ToAnsi(path);
    struct stat st {};
    if (narrow.empty() || ::stat(narrow.c_str(), &st) != 0)
        return false;

    const FILETIME utc = velmora::win::UnixToFileTime(static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    const CDateTime modified(velmora::win::FileTimeToTicks(local));
    char text[64];
    std::snprintf(text, sizeof(text), "%02d.%02d.%04d %02d:%02d:%02d", modified.GetDay(), modified.GetMonth(),
                  modified.GetYear(), modified.GetHour(), modified.GetMinute(), modified.GetSecond());

    file.SetModificationTime(ToWide(std::string(text)));
    file.SetSize(S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size));
    file.SetName(path.substr(slash + 1));
    file.SetFolder(slash == 0 ? std::wstring(L"/") : path.substr(0, slash));
    return true;
}

bool CWinFileSystem::GetFileName(const std::wstring& path, CFile& file)
{
    const size_t slash = path.rfind(L'/');
    file.SetName(slash == std::wstring::npos ? path : path.substr(slash + 1));
    return true;
}

} // namespace Tavi::FileStore::Driver
