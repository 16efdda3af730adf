// The process-wide folder in which modules loaded by a bare name are sought first (the token
// engine sets it while it loads a PKCS#11 module). Constructing the helper sets it, destroying
// it resets it to empty.
#pragma once

#include <string>

namespace Tavi {

class CDllDirectoryHelper {
public:
    explicit CDllDirectoryHelper(const wchar_t* directory);
    ~CDllDirectoryHelper();
    CDllDirectoryHelper(const CDllDirectoryHelper&) = delete;
    CDllDirectoryHelper& operator=(const CDllDirectoryHelper&) = delete;

    static std::wstring GetDirectory();
    static void SetDirectory(const wchar_t* directory);
};

} // namespace Tavi
