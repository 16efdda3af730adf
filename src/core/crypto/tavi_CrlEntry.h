// CCrlEntry: one revoked certificate of a CRL, copied out of the context (serial number text,
// revocation date, entry extensions) so that it outlives the CRL. Failures are
// CExceptionImplEx<CCrlEntry>: 473 for an empty entry.
#pragma once

#include "core/crypto/tavi_PKITypes.h"
#include "platform/capi/crl_context.h"

#include <string>

namespace Tavi::Crypto {

class CCrlEntry {
public:
    explicit CCrlEntry(const CRL_ENTRY* entry = nullptr);
    CCrlEntry(const CCrlEntry& other) = default;
    CCrlEntry& operator=(const CCrlEntry& other) = default;
    virtual ~CCrlEntry() = default;

    // Clear, then the entry's serial number (upper-case hex, most significant byte first),
    // revocation date and extensions; null leaves the entry empty.
    virtual void Set(const CRL_ENTRY* entry);
    // True when the serial number text is empty.
    virtual bool IsEmpty() const;
    virtual void Clear();
    virtual std::wstring GetSerialNumber() const;
    virtual FILETIME GetRevocationDate() const;
    // The reason code (2.5.29.21) into reason; false, reason untouched, without the extension. A
    // value that does not decode to 4 bytes raises 13 (kind 2).
    virtual bool GetReasonCode(DWORD& reason) const;
    const CCertExtensions& GetExtensions() const { return m_extensions; }

private:
    void CheckNotEmpty() const;

    std::wstring m_serialNumber;
    FILETIME m_revocationDate{};
    CCertExtensions m_extensions;
};

} // namespace Tavi::Crypto
