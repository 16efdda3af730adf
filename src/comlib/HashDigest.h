// CHashDigest: the running hash of the HashedData object, a hash of the CryptoAPI-compatible
// provider layer: created on a given provider context, or, without one, on a verify-only context
// of the first known CryptoAPI provider whose hash algorithms include the algorithm (kept by the
// object); the value is read from a duplicate, so the hash goes on accepting data.
//
// Failures are core exceptions of CHashDigest: creation 536 over the layer's code (NTE_BAD_ALGID
// when the provider lacks the algorithm, NTE_BAD_UID when no provider offers it), hashing and
// reading with the layer's code, use without a hash 535.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Provider.h"
#include "platform/capi/cryptprov.h"

class CHashDigest {
public:
    CHashDigest();
    ~CHashDigest();
    CHashDigest(const CHashDigest&) = delete;
    CHashDigest& operator=(const CHashDigest&) = delete;

    // Creates the hash of algId on the provider context (0: one chosen as above). A hash held
    // before is replaced only on success.
    void Create(ALG_ID algId, HCRYPTPROV provider);
    bool IsCreated() const { return m_hash != 0; }

    void HashData(const BYTE* data, size_t size);
    // The digest of everything hashed so far.
    Tavi::CBlob GetHashValue() const;

private:
    Tavi::Crypto::CProvider m_chosen; // the context picked when none was given
    HCRYPTHASH m_hash = 0;
};
