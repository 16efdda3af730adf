// CryptoPro::PKI::TSP::Client::CStamp: one RFC 3161 time stamp as the time-stamp client library
// holds it: the authority's status, status text and failure information, and the time-stamp
// token (a CMS SignedData over a TSTInfo) with its fields.
//
// A stamp is a value: copies are independent (the parsed token they share never changes). Texts
// and OIDs are std::optional (none: the stamp has no such field). Byte values are read in the
// two-call manner (a null buffer asks for the length). Failures raise
// velmora::pkiclient::ClientError.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/cplib/date_time.h"

#include <openssl/ts.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CryptoPro::PKI::TSP::Client {

class CRequest;

// Verify's results besides 0 (the stamp passes).
constexpr DWORD kStampImprintMismatch = 1;  // the data hash given differs from the stamp's
constexpr DWORD kStampNoToken = 0x800B0100; // TRUST_E_NOSIGNATURE: the stamp holds no token
constexpr DWORD kStampNotVerified = 0x80096005; // TRUST_E_TIME_STAMP: signature, certificate or chain

class CStamp {
public:
    CStamp();
    CStamp(const CStamp& other);
    CStamp& operator=(const CStamp& other);
    CStamp(CStamp&& other) noexcept;
    CStamp& operator=(CStamp&& other) noexcept;
    ~CStamp();

    // PKIStatus of the authority's answer (0 granted, 1 grantedWithMods, 2 rejection, 3 waiting,
    // 4 revocationWarning, 5 revocationNotification); 0 for an imported token.
    DWORD get_Status() const { return m_status; }
    // PKIFailureInfo: bit n of the ASN.1 bit string is the value 1 << n (badAlg 1, badRequest 4,
    // badDataFormat 32, timeNotAvailable 0x4000, unacceptedPolicy 0x8000, unacceptedExtension
    // 0x10000, addInfoNotAvailable 0x20000, systemFailure 0x2000000).
    DWORD get_FailInfo() const { return m_failInfo; }
    // The authority's status texts, joined by line feeds.
    std::optional<std::wstring> get_StatusString() const { return m_statusString; }

    // The DER of the token; length 0 when the stamp holds none.
    void Export(BYTE* buffer, DWORD* length) const;
    // Reads a token (what Export gives) or a whole TimeStampResp. With a request, the stamp must
    // answer it (its imprint and nonce). On any failure the stamp is left empty: nothing of what
    // it held before stays.
    void Import(const BYTE* data, DWORD length, const CRequest* request);

    // 0 when the token's signature verifies with the authority's certificate (from the token, or
    // the certificate given), that certificate may stamp time (critical timeStamping usage, as the
    // signing-certificate attribute names it) and its chain reaches the user's "Root" store
    // (intermediates from the token and the "CA" store); then, when dataHash is given, it must
    // equal the stamp's imprint (else kStampImprintMismatch). Otherwise kStampNoToken or
    // kStampNotVerified.
    DWORD Verify(PCCERT_CONTEXT certificate, const std::vector<BYTE>* dataHash) const;

    // The fields of the token; a stamp without a token raises CRYPT_E_NOT_FOUND.
    CDateTime get_Time() const;
    // The serial number's DER content octets (big-endian two's complement).
    void get_SerialNumber(BYTE* buffer, DWORD* length) const;
    // The hashed message of the message imprint.
    void get_DataHash(BYTE* buffer, DWORD* length) const;
    std::optional<std::string> get_PolicyID() const;
    std::optional<std::string> get_DataHashAlgOID() const;
    // The TSA field: a directory name as "CN=…, O=…", others as their text.
    std::optional<std::wstring> get_TSA() const;
    // The accuracy in milliseconds (seconds, milliseconds and microseconds rounded up); 0 when
    // the token states none.
    long get_Accuracy() const;
    // The authority's certificate from the token; when the token has none and flags has bit 1,
    // from the store given. Null when there is none. The stamp owns the context (the caller does
    // not free it); it lives as long as the stamp.
    PCCERT_CONTEXT get_TSACertificate(HCERTSTORE store, DWORD flags) const;

    struct Token;

private:
    friend class CRequest;
    // The status, texts and token of an authority's answer (the token is not verified here).
    static CStamp FromResponse(TS_RESP* response);
    void Clear();
    const Token& RequireToken() const;

    DWORD m_status = 0;
    DWORD m_failInfo = 0;
    std::optional<std::wstring> m_statusString;
    std::shared_ptr<const Token> m_token;
    mutable std::vector<PCCERT_CONTEXT> m_found; // handed out from callers' stores
};

} // namespace CryptoPro::PKI::TSP::Client
