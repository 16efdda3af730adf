// CAlgInfo: one algorithm a provider implements, in the PROV_ENUMALGS_EX form, so that it can be
// handed to code that expects that structure.
#pragma once

#include "platform/capi/algid.h"

#include <vector>

namespace Tavi::Crypto {

class CAlgInfo : public PROV_ENUMALGS_EX {
public:
    CAlgInfo();
    // Lengths 0; no long name: the name.
    CAlgInfo(ALG_ID algId, const char* name, const char* longName);
    CAlgInfo(ALG_ID algId, DWORD defaultLen, DWORD minLen, DWORD maxLen, const char* name, const char* longName);
    explicit CAlgInfo(const PROV_ENUMALGS_EX& info);
    CAlgInfo(const CAlgInfo&) = default;
    CAlgInfo& operator=(const CAlgInfo&) = default;
    virtual ~CAlgInfo() = default;

    // Zeroes the structure and the two extra members.
    virtual void Clear();

    // Sets the ALG_ID and lengths (dwProtocols keeps its value). A name is cut to 19 characters,
    // a long name to 39; without a long name the name is the long name; with neither, both keep
    // their values.
    void Set(ALG_ID algId, DWORD defaultLen, DWORD minLen, DWORD maxLen, const char* name, const char* longName);

    bool operator==(const CAlgInfo& other) const;
    bool operator!=(const CAlgInfo& other) const { return !(*this == other); }

    DWORD m_dwExtra = 0;
    std::vector<DWORD> m_ExtraValues;
};

} // namespace Tavi::Crypto
