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

// The type the stores give a dictionary they read under a name other than "SignUsage", so that
// it is written back under "Unknown" and never taken for a sign-usage dictionary.
inline constexpr int kUnknownDictionaryType = -1;

// The name under which the stores keep a dictionary of the type: "SignUsage" or "Unknown".
inline const wchar_t* DictionaryTypeName(int type)
{
    return type == SIGN_USAGE ? L"SignUsage" : L"Unknown";
}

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
