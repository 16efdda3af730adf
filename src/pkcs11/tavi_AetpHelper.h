// CAetpTokenData and CAetpHelper: the trading platform's two certificate chains of its user
// (the personal chain and the authorised person's chain), kept on the user's token as data
// objects labelled "AETP Data", one object per certificate.
//
// An entry is DER: SEQUENCE { INTEGER role, [1] { Certificate } }. Roles: 1 the personal
// certificate, 2 the authorised person's certificate, 3 a certificate between the first and the
// last of a chain, 4 the last certificate of a chain.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Certificate.h"
#include "pkcs11/Session.h"

#include <string>
#include <vector>

namespace Tavi::Crypto {

class CAetpTokenData {
public:
    CAetpTokenData() = default;
    CAetpTokenData(const CAetpTokenData& other);
    CAetpTokenData& operator=(const CAetpTokenData& other);
    virtual ~CAetpTokenData() = default;

    void SetRole(int role) { m_role = role; }
    int GetRole() const { return m_role; }
    void SetCertificate(const CCertificate& certificate) { m_certificate.Assign(certificate); }
    CCertificate GetCertificate() const { return m_certificate; }

    // The entry's DER form (an empty certificate raises 87, kind 2).
    void Encode(CBlob& out) const;
    // Reads the DER form of an entry; a malformed one raises CRYPT_E_ASN1_BADTAG (kind 2), an
    // encoding that is no certificate the certificate's error.
    static void Decode(CAetpTokenData& entry, const CBlob& value);

private:
    int m_role = 0;
    CCertificate m_certificate;
};

class CAetpHelper {
public:
    virtual ~CAetpHelper() = default;
    CAetpHelper() = delete;

    static constexpr const char* kLabel = "AETP Data";

    // Stores both chains (each from its end certificate on) on the token with the serial number;
    // 0 when no such token is present. Entries that do not fit the token's free public memory
    // are left out (a CA entry ends its chain's writing).
    static int WriteTokenData(const std::vector<CCertificate>& personal, const std::vector<CCertificate>& authorised,
                              const std::wstring& serialNumber, const QuorPKCS11::PinCallback& callback,
                              void* parameter);
    // Appends the stored chain of the role (1 or 2), end certificate first; 1 when it reached its
    // last certificate (role 4). Stored data that cycles ends the walk: no entry is taken twice.
    static int ReadTokenData(std::vector<CCertificate>& out, int role, const std::wstring& serialNumber,
                             const QuorPKCS11::PinCallback& callback, void* parameter);
    // Destroys the entries of the role's chain (1 or 2); 1 when the token held entries. Entries
    // that the other role's chain reaches stay, so that chain remains whole.
    static int DeleteTokenData(int role, const std::wstring& serialNumber, const QuorPKCS11::PinCallback& callback,
                               void* parameter);
};

} // namespace Tavi::Crypto
