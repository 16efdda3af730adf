// CNameConstraints: the value of the name-constraints extension (2.5.29.30): the permitted and the
// excluded subtrees, each a general name with its minimum and optional maximum distance.
// Failures are CExceptionImplEx<CNameConstraints>.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_AltName.h"

#include <vector>

namespace Tavi::Crypto {

struct CGeneralSubtree {
    CCertAltNameEntry base;
    DWORD minimum = 0;
    bool hasMaximum = false;
    DWORD maximum = 0;
};

class CNameConstraints {
public:
    CNameConstraints() = default;
    virtual ~CNameConstraints() = default;

    // Clears, then reads the DER value; a malformed value raises its CRYPT_E_ASN1_* code (kind 2)
    // and leaves the value cleared.
    virtual void Decode(const CBlob& der);
    virtual void Clear();

    std::vector<CGeneralSubtree> m_permitted;
    std::vector<CGeneralSubtree> m_excluded;
};

} // namespace Tavi::Crypto
