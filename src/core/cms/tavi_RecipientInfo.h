// CRecipientInfo: one recipient entry of an encrypted header: the session key wrapped for one
// recipient certificate, kept as separate fields between two forms: the CryptoAPI key blob
// (SIMPLEBLOB, or SYMMETRICWRAPKEYBLOB for key method 3) and a CMS RecipientInfo in DER.
// Every read of either form is bounded by the bytes given: a short or malformed entry raises
// 527/528, never reads past its input.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_PKITypes.h"

#include <string>

namespace Tavi::Crypto {

class CRecipientInfo {
public:
    // Key methods, chosen by the recipient's public-key algorithm.
    static constexpr int kNone = 0;
    static constexpr int kRsa = 1;          // RSA key transport, SIMPLEBLOB
    static constexpr int kGost = 2;         // GOST R 34.10-2001 transport with an ephemeral key (RFC 4490)
    static constexpr int kKeyAgreement = 3; // a vendor's key agreement, SYMMETRICWRAPKEYBLOB

    CRecipientInfo();
    CRecipientInfo(const CRecipientInfo& other);
    CRecipientInfo& operator=(const CRecipientInfo& other);
    virtual ~CRecipientInfo();

    // Key method 0 and every field empty except the key blob, session-key algorithm,
    // agreement-key algorithm and digest parameter set.
    void Clear();
    // The DER RecipientInfo. Errors: -1 around the cause (32000 for method 0).
    void Encode(CBlob& out) const;
    // Clear, then parse one RecipientInfo SEQUENCE. Errors: -1 around 527/528/32000.
    void Decode(const CBlob& in);

    int GetKeyMethod() const { return m_nKeyMethod; }
    void SetKeyMethod(int method) { m_nKeyMethod = method; }
    // Rebuilt from the fields on every call (32000 for an unknown method).
    const CBlob& GetKeyBlob();
    // Stored, then parsed into the fields; the key method (and for method 2 the agreement-key
    // algorithm and digest parameter set) must be set first. A short blob raises 527.
    void SetKeyBlob(const CBlob& blob);

    const std::wstring& GetIssuer() const { return m_strIssuer; }
    const std::wstring& GetSerialNumber() const { return m_strSerialNumber; }
    void SetIssuerAndSerialNumber(const std::wstring& issuer, const std::wstring& serial);
    const CBlob& GetEncryptedKey() const { return m_encryptedKey; }

    const CAlgId& GetKeyEncryptionAlgorithm() const { return m_keyEncryptionAlgorithm; }
    void SetKeyEncryptionAlgorithm(const CAlgId& v) { m_keyEncryptionAlgorithm = v; }
    const CAlgId& GetSessionKeyAlgorithm() const { return m_sessionKeyAlgorithm; }
    void SetSessionKeyAlgorithm(const CAlgId& v) { m_sessionKeyAlgorithm = v; }
    const CAlgId& GetAgreementKeyAlgorithm() const { return m_agreementKeyAlgorithm; }
    void SetAgreementKeyAlgorithm(const CAlgId& v) { m_agreementKeyAlgorithm = v; }
    const CAlgId& GetDigestParamSet() const { return m_digestParamSet; }
    void SetDigestParamSet(const CAlgId& v) { m_digestParamSet = v; }
    const CBlob& GetMac() const { return m_mac; }
    void SetMac(const CBlob& v) { m_mac = v; }
    const CBlob& GetUkm() const { return m_ukm; }
    void SetUkm(const CBlob& v) { m_ukm = v; }
    const CBlob& GetCertificateHash() const { return m_certificateHash; }
    void SetCertificateHash(const CBlob& v) { m_certificateHash = v; }
    const std::string& GetEncryptionParamSet() const { return m_strEncryptionParamSet; }
    void SetEncryptionParamSet(const std::string& v) { m_strEncryptionParamSet = v; }
    const CSubjectPublicKeyInfo& GetEphemeralKey() const { return m_ephemeralKey; }
    void SetEphemeralKey(const CSubjectPublicKeyInfo& v) { m_ephemeralKey = v; }
    const CCertificate& GetCertificate() const { return m_certificate; }
    void SetCertificate(const CCertificate& v) { m_certificate = v; }

private:
    void ToKeyBlob();
    void FromKeyBlob();
    void DecodeBody(const CBlob& in);

    int m_nKeyMethod = kNone;
    CBlob m_keyBlob;
    std::wstring m_strIssuer;
    std::wstring m_strSerialNumber;
    CAlgId m_keyEncryptionAlgorithm;
    CAlgId m_sessionKeyAlgorithm;
    CBlob m_encryptedKey;
    CBlob m_mac;
    std::string m_strEncryptionParamSet;
    CAlgId m_agreementKeyAlgorithm;
    CAlgId m_digestParamSet;
    CSubjectPublicKeyInfo m_ephemeralKey;
    CBlob m_ukm;
    CCertificate m_certificate;
    CBlob m_certificateHash;
};

} // namespace Tavi::Crypto
