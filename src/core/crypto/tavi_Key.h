// CKey: the owner of one key handle of the CryptoAPI-compatible layer. A key handle is never
// shared: copies hold their own duplicate (CryptDuplicateKey) and every holder destroys its own.
//
// Failures are CExceptionImplEx<CKey>: kind 2 is the layer's code, kind 0 a text id; the traced
// operations wrap what they raise (DestroyKey 440, SetKeyParam 441, DuplicateKey 442, GenKey
// 544, ImportKey 545, ExportKey 546, GetKeyParam 549).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "platform/capi/cryptprov.h"

namespace Tavi::Crypto {

class CKey {
public:
    // A non-zero handle is stored as given, or its duplicate with duplicate set.
    explicit CKey(HCRYPTKEY key = 0, bool duplicate = true);
    CKey(const CKey& other);
    virtual ~CKey();

    virtual CKey& operator=(const CKey& other);
    virtual HCRYPTKEY Handle() const { return m_hKey; }
    // With required set an empty key raises 439.
    virtual HCRYPTKEY GetHandle(bool required) const;
    // Takes over the handle; returns the previous one, not destroyed.
    virtual HCRYPTKEY Attach(HCRYPTKEY key);
    virtual HCRYPTKEY Detach() { return Attach(0); }
    virtual BOOL DestroyKey(bool throwOnError);
    // The blob keeps the size of the first (length) answer.
    virtual void GetKeyParam(DWORD param, CBlob& value, DWORD flags);
    virtual void SetKeyParam(DWORD param, const BYTE* data, DWORD flags);
    virtual HCRYPTKEY DuplicateKey(HCRYPTKEY key) const;

    BOOL ExportKey(HCRYPTKEY exportKey, DWORD blobType, DWORD flags, CBlob& blob);
    BOOL ImportKey(HCRYPTPROV provider, HCRYPTKEY publicKey, DWORD flags, const CBlob& blob);
    BOOL GenKey(HCRYPTPROV provider, ALG_ID algId, DWORD flags);

private:
    HCRYPTKEY m_hKey = 0;
};

} // namespace Tavi::Crypto
