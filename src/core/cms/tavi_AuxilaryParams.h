// CAuxilaryParams: what a caller hands to signing and countersigning for a signature time stamp:
// the time-stamp callback with its context, the wipe level and folder of the temporary file that
// holds the signature value for the callback, and whether a signature time stamp is wanted.
#pragma once

#include "core/base/tavi_blob.h"

#include <string>

namespace Tavi::Crypto {

class CAuxilaryParams {
public:
    // Asked for a time-stamp token over the bytes of the named file; puts the DER token into token.
    using TimeStampCallback = void (*)(void* context, const std::wstring& file, CBlob& token);

    CAuxilaryParams() = default;

    void SetTimeStampCallback(TimeStampCallback callback, void* context)
    {
        m_pfnTimeStamp = callback;
        m_pContext = context;
    }
    TimeStampCallback GetTimeStampCallback() const { return m_pfnTimeStamp; }
    void* GetTimeStampContext() const { return m_pContext; }
    // Calls the callback; without one it raises the thread's last Windows error (kind 2).
    void CallTimeStampCallback(const std::wstring& file, CBlob& token) const;

    void SetWipeLevel(int level) { m_nWipeLevel = level; }
    int GetWipeLevel() const { return m_nWipeLevel; }
    void SetTempFolder(const std::wstring& folder) { m_strTempFolder = folder; }
    const std::wstring& GetTempFolder() const { return m_strTempFolder; }
    void SetAddSignatureTimeStamp(int add) { m_nAddSignatureTimeStamp = add; }
    int GetAddSignatureTimeStamp() const { return m_nAddSignatureTimeStamp; }

private:
    TimeStampCallback m_pfnTimeStamp = nullptr;
    void* m_pContext = nullptr;
    int m_nWipeLevel = 0;
    std::wstring m_strTempFolder;
    int m_nAddSignatureTimeStamp = 0;
};

} // namespace Tavi::Crypto
