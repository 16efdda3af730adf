// CRegPKIRequestStore: the certificate request store in the current user's registry.
//
//   SOFTWARE\QUOR Fenwick\Harbinor\PKIRequestStore\<request ID>, holding
//       "Request" REG_BINARY (always); "OperCertificate", "SignCertificate",
//       "CertificateTemplate" REG_BINARY (when not empty); "RequestType", "CAType",
//       "RevocationReason" REG_DWORD (the field's 32 bits: -1 is 0xFFFFFFFF); "RequestID",
//       "Comment", "CertHoldDuration", "OperCertSerNum", "OperCertSubject" REG_SZ (when not
//       empty); "RequestGenTime" REG_SZ "yyyy.MM.dd HH:mm:ss" (when present, UTC as held);
//       "Status" REG_DWORD.
//
// Load replaces the list by the sub-keys (a value that cannot be read leaves its field cleared,
// with a WARN line; a sub-key that fails is skipped). Save rewrites each record's sub-key and
// deletes the sub-keys of records no longer listed, in one registry transaction: it writes all of
// it or leaves the old content whole. Sub-key names and IDs compare without regard to case; a
// record whose ID cannot name one key (empty, with '\') makes Save refuse before it writes.
//
// Failures: CExceptionImplEx<CRegPKIRequestStore> (source "TAVI_RegPKIRequestStore"): Load 147,
// Save 148 (87 inside for an unusable ID); ReadString 5, ReadSubKeys 17.
#pragma once

#include "core/pkirequest/tavi_PKIRequestStore.h"
#include "core/system/tavi_RegValueFamily.h"

namespace Tavi::TaviPKIRequest {

class CRegPKIRequestStore : public CTaviPKIRequestStore, public CRegValueFamily<CRegPKIRequestStore> {
public:
    CRegPKIRequestStore();
    ~CRegPKIRequestStore() override;
    using CTaviPKIRequestStore::operator=;

    void Load() override;
    void Close() override {}
    void Save() override;

    static constexpr const wchar_t* kStoreKeyPath = L"SOFTWARE\\QUOR Fenwick\\Harbinor\\PKIRequestStore";
    static constexpr const wchar_t* kTimePicture = L"yyyy.MM.dd HH:mm:ss";

private:
    void ReadRequest(CTaviPKIRequest& request);
    void WriteRequest(const CTaviPKIRequest& request);
};

} // namespace Tavi::TaviPKIRequest
