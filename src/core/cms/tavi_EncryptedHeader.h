// CEncryptedHeader: the header in front of the encrypted content of an encrypted file, in its DER
// form (a CMS ContentInfo of type envelopedData without encryptedContent) and its FTA form (one
// recipient, little-endian 32-bit lengths), and the working object of one encryption or
// decryption (provider, session key, sender certificate). Every read is bounded by the blob given:
// a truncated or malformed header gives 528 (or 527) inside the operation's own id.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/cms/tavi_RecipientInfo.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Key.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/crypto/tavi_Provider.h"

#include <cstdint>
#include <vector>

namespace Tavi::Crypto {

class CEncryptedHeader {
public:
    CEncryptedHeader();
    CEncryptedHeader(const CEncryptedHeader& other);
    CEncryptedHeader& operator=(const CEncryptedHeader& other);
    virtual ~CEncryptedHeader();

    // DER form. Errors: 559 around the cause.
    void Encode(CBlob& out) const;
    // Appends the entries read, sets the algorithm and (key methods 2 and 3) the IV; returns the
    // header's length. Errors: 561 around 528/527.
    std::uint64_t Decode(const CBlob& in);
    // FTA form for exactly one entry. Errors: 560 around 444 "Recipient must be single".
    void EncodeFTA(CBlob& out) const;
    // Appends one entry, sets the IV and the sender thumbprint; returns the header's length.
    // Errors: 562 around 528 (short) or 32000 (version other than 1).
    std::uint64_t DecodeFTA(const CBlob& in);

    // Imports the session key for the user: finds the entry of the given certificate (its PIN
    // handed to the provider first) or of a certificate of the user's "MY" store, opens that
    // certificate's private key in the header's provider, proves the exchange key usable and
    // imports the entry's key (RSA transport; GOST R 34.10 transport with the sender's or the
    // entry's ephemeral key and the header's IV). Entries matched by certificate hash receive
    // their certificate; a store certificate that works is copied into certificate. providers,
    // when given, pass over certificates whose key algorithm none of them has; senders are
    // searched for the sender thumbprint of an FTA header before "AddressBook" and "MY".
    // False when no entry and certificate could be used (failed attempts are only logged).
    // Errors: 563 around the cause (an unknown key method 32000; the vendor key agreement,
    // method 3, ERROR_NOT_SUPPORTED; no sender certificate CRYPT_E_NO_DECRYPT_CERT).
    bool ImportSessionKey(CCertificate& certificate, const std::wstring& pin, const CProvInfos* providers,
                          DWORD acquireFlags, const std::vector<CCertificate>* senders);

    void AddRecipient(const CRecipientInfo& recipient);
    void RemoveRecipient(std::uint64_t index);
    void GetRecipient(std::uint64_t index, CRecipientInfo& out) const;
    std::uint64_t GetRecipientCount() const { return m_recipients.size(); }

    void SetAlgorithm(const CAlgId& algorithm) { m_algorithm = algorithm; }
    const CAlgId& GetAlgorithm() const { return m_algorithm; }
    void SetHashAlgorithm(const CAlgId& algorithm) { m_hashAlgorithm = algorithm; }
    const CAlgId& GetHashAlgorithm() const { return m_hashAlgorithm; }
    void SetProvider(const CProvider& provider) { m_provider = provider; }
    CProvider& GetProvider() { return m_provider; }
    CKey& GetSessionKey() { return m_sessionKey; }
    void SetCertificate(const CCertificate& certificate) { m_certificate = certificate; }
    const CCertificate& GetCertificate() const { return m_certificate; }
    const CBlob& GetIV() const { return m_iv; }
    const CBlob& GetSenderThumbprint() const { return m_senderThumbprint; }

private:
    std::vector<CRecipientInfo> m_recipients;
    CAlgId m_algorithm;
    CAlgId m_hashAlgorithm;
    CBlob m_iv;
    CProvider m_provider;
    CKey m_sessionKey;
    CCertificate m_certificate;
    CBlob m_senderThumbprint;
};

} // namespace Tavi::Crypto
