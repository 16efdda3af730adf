// CryptoPro::PKI::OCSP::Client::CResponse: one OCSP response as the OCSP client library holds it:
// its DER, the responder's certificate, the signature check and the single responses.
//
// A response is a value: copies are independent (the parsed response they share never changes).
// Byte values are read in the two-call manner (a null buffer asks for the length). Failures raise
// velmora::pkiclient::ClientError; reading a response that holds nothing, or no basic response,
// raises CRYPT_E_NOT_FOUND.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/cplib/date_time.h"

#include <memory>
#include <optional>
#include <vector>

namespace CryptoPro::PKI::OCSP::Client {

class CRequest;

// The CRLReason codes of RFC 5280.
enum CrlReason : int {
    CrlReasonUnspecified = 0,
    CrlReasonKeyCompromise = 1,
    CrlReasonCACompromise = 2,
    CrlReasonAffiliationChanged = 3,
    CrlReasonSuperseded = 4,
    CrlReasonCessationOfOperation = 5,
    CrlReasonCertificateHold = 6,
    CrlReasonRemoveFromCRL = 8,
    CrlReasonPrivilegeWithdrawn = 9,
    CrlReasonAACompromise = 10,
};

// get_SRStatus values.
constexpr DWORD kCertStatusGood = 0;
constexpr DWORD kCertStatusRevoked = 1;
constexpr DWORD kCertStatusUnknown = 2;

// Verify's results besides 0 (verified).
constexpr DWORD kResponseNoBasic = 0x80092004;      // CRYPT_E_NOT_FOUND: nothing signed to check
constexpr DWORD kResponseBadSignature = 0x80090006; // NTE_BAD_SIGNATURE: not signed by that certificate
constexpr DWORD kResponseUntrusted = 0x800B0109;    // CERT_E_UNTRUSTEDROOT: the signer is not trusted
                                                    // or not authorised to answer for the issuer

class CResponse {
public:
    CResponse();
    CResponse(const CResponse& other);
    CResponse& operator=(const CResponse& other);
    CResponse(CResponse&& other) noexcept;
    CResponse& operator=(CResponse&& other) noexcept;
    ~CResponse();

    // The DER of the whole OCSP response, as received; length 0 when there is none.
    void Export(BYTE* buffer, DWORD* length) const;
    // Reads a DER OCSP response (any response status). With a request, a nonce in the response
    // must be the request's. On failure the response is left empty.
    void Import(const BYTE* data, DWORD length, const CRequest* request);

    // The responder's certificate (the one the responder id names) from the response; with flags
    // bit 1 also from the store given. Null when there is none. The response owns the context
    // (the caller does not free it); it lives as long as the response.
    PCCERT_CONTEXT get_OCSPCertificate(HCERTSTORE store, DWORD flags) const;
    // 0 when the response is signed with the certificate's key (the certificate being the one the
    // responder id names), the certificate chains to the user's "Root" store (intermediates from
    // the response and the "CA" store), and it may answer for the certificates asked about (the
    // issuer itself, or a responder the issuer delegated with the OCSPSigning usage). A delegated
    // responder must carry id-pkix-ocsp-nocheck or be shown unrevoked by a current CRL of its
    // issuer from its distribution points. Otherwise kResponseNoBasic, kResponseBadSignature or
    // kResponseUntrusted. The reserved argument is not used.
    DWORD Verify(PCCERT_CONTEXT certificate, const void* reserved) const;

    CDateTime get_ProducedAt() const;
    DWORD get_SRNumber() const;
    // The index of the certificate's single response (matched by serial number and issuer name
    // hash, and by the issuer's key hash when the issuer is given); -1 when there is none.
    int get_SRIndexByCert(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) const;
    // Per index (an index out of range raises ERROR_INVALID_PARAMETER).
    DWORD get_SRStatus(DWORD index) const;
    CDateTime get_SRThisUpdate(DWORD index) const;
    std::optional<CDateTime> get_SRNextUpdate(DWORD index) const;
    std::optional<CDateTime> get_SRRevTime(DWORD index) const;
    std::optional<CrlReason> get_SRRevReason(DWORD index) const;

    struct Parsed;

private:
    friend class CRequest;
    const Parsed& RequireBasic() const;
    void Clear();

    std::shared_ptr<const Parsed> m_parsed;
    mutable std::vector<PCCERT_CONTEXT> m_found; // handed out to callers
};

} // namespace CryptoPro::PKI::OCSP::Client
