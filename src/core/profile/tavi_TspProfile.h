// The connection profiles of a time-stamp authority (CTspProfile) and of an OCSP responder
// (COCSPProfile): the service's address and authentication, a proxy, a client certificate, and for
// time stamps the request options. Plain value records with a fresh identity (a GUID text
// "{8-4-4-4-12}" in upper case; empty when none can be made). Their authentication groups number
// the types ANONYMOUS 0, BASIC 1, DIGEST 2, NTLM 3, NEGOTIATE 4 (the service profile's numbering
// differs). Passwords are narrow (UTF-8) text; stores keep them only through
// ProtectStoredPassword.
#pragma once

#include "core/profile/tavi_ServiceProfile.h"

namespace Tavi::TaviProfile {

// The authentication group of the time-stamp and OCSP profiles (TSP_AUTH_TYPE, OCSP_AUTH_TYPE).
class CConnectionAuthParams : public CAuthParams {
public:
    static std::wstring AuthTypeToText(int authType);
    static int TextToAuthType(const std::wstring& text);
};

// HASH_ALGORITHM of a time-stamp request.
enum HASH_ALGORITHM : int { HASH_SHA1 = 0, HASH_MD2 = 1, HASH_MD4 = 2, HASH_MD5 = 3, HASH_GOST3411 = 4 };

class CTspProfile {
public:
    using CAuthParams = CConnectionAuthParams;

    CTspProfile();
    CTspProfile(const CTspProfile&) = default;
    CTspProfile& operator=(const CTspProfile&) = default;
    virtual ~CTspProfile();
    // Every member back to its default; the ID becomes empty.
    virtual void Clear();

    // "SHA1", "MD2", "MD4", "MD5", "GOST3411"; another number gives empty text.
    static std::wstring HashAlgToText(int hashAlg);
    // The number of the word, ignoring case; another word gives 0.
    static int TextToHashAlg(const std::wstring& text);

    CAuthParams TSA;
    int UseProxy = 0;
    CAuthParams Proxy;
    int UseClientCertificate = 0;
    CBlob ClientCertificate;
    int HashAlg = HASH_GOST3411;
    std::wstring PolicyID;
    int IncludeTSACertificate = 1;
    int UseNonce = 1;
    std::wstring ID;
};

class COCSPProfile {
public:
    using CAuthParams = CConnectionAuthParams;

    COCSPProfile();
    COCSPProfile(const COCSPProfile&) = default;
    COCSPProfile& operator=(const COCSPProfile&) = default;
    virtual ~COCSPProfile();
    // Every member back to its default; the ID becomes empty.
    virtual void Clear();

    CAuthParams OCSP;
    int UseProxy = 0;
    CAuthParams Proxy;
    int UseClientCertificate = 0;
    CBlob ClientCertificate;
    std::wstring ID;
};

// A new GUID text for a record's identity, or empty text when none can be made.
std::wstring NewRecordId();

} // namespace Tavi::TaviProfile
