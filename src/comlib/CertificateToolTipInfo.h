// CCertificateToolTipInfo: the texts of a certificate's tool tip (the viewers and the store
// browser fill them): the kind of the object shown, seven text parts and a trailing number.
// Exported with its copy operations for the other modules.
#pragma once

#include "comlib/QuorCryptoApi.h"

#include <array>
#include <string>

// The kind of object a tool tip describes (1: a certificate, the default).
using OBJECT_TYPE = int;

class QUORCRYPTO_API CCertificateToolTipInfo {
public:
    static constexpr size_t kTextParts = 7;

    explicit CCertificateToolTipInfo(OBJECT_TYPE kind = 1);
    // Copy the kind, the seven text parts and the number, in that order.
    CCertificateToolTipInfo(const CCertificateToolTipInfo& other);
    CCertificateToolTipInfo& operator=(const CCertificateToolTipInfo& other);
    virtual ~CCertificateToolTipInfo();

    OBJECT_TYPE m_ObjectType;
    std::array<std::wstring, kTextParts> m_Texts;
    long m_nNumber = -1;
};
