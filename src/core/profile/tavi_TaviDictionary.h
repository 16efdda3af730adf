// CTaviDictionary: a typed OID dictionary (the OIDs with their friendly names, and the kind of
// list it is). The entries and their XML form are COids'; the type is kept apart and is not
// changed by reading or clearing entries.
#pragma once

#include "core/crypto/tavi_Oid.h"

namespace Tavi::TaviProfile {

// DICTIONARY_TYPE: the kinds of dictionary the suite knows.
enum DICTIONARY_TYPE : int {
    SIGN_USAGE = 0, // the OIDs a signature may carry as its usage
};

class CTaviDictionary : public Tavi::Crypto::COids {
public:
    // An empty dictionary of type 0 (SIGN_USAGE).
    CTaviDictionary() = default;
    CTaviDictionary(const CTaviDictionary&) = default;
    CTaviDictionary& operator=(const CTaviDictionary&) = default;
    ~CTaviDictionary() override;

    int GetType() const { return m_type; }
    // Any number is stored.
    void SetType(int type) { m_type = type; }

private:
    int m_type = 0;
};

} // namespace Tavi::TaviProfile
