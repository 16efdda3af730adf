// CCMSSignerInfo: a copyable view of one signer of a message held by a CCMSSignedData (the
// CMS_SignerInfo belongs to that message). It reads the signer's algorithms, identifier,
// certificate and attributes, adds attributes, signs an added signer from a precomputed digest,
// verifies, and walks and verifies counter-signatures through the CMS extension calls. A
// callback's failure is kept and thrown again once the walk has returned.
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/openssl/tavi_EvpPKey.h"
// CryptoAPI declarations before OpenSSL's x509v3.h, whose CRL_REASON_* macros would clash.
#include "platform/capi/wincrypt.h"

#include <list>
#include <map>
#include <string>

#include <openssl/cms.h>

namespace Tavi::Crypto {

class CCertificate;
class CCMSSignedData;
class CDigestHash;
class CX509Attributes;
class CX509Cert;
class CX509Name;

class CCMSSignerInfo {
public:
    // parent, counter-signer, counter-signer's index, the caller's data; the result is not used.
    using CounterSignerCallback = int (*)(CCMSSignerInfo parent, CCMSSignerInfo counterSigner, int index, void* data);

    CCMSSignerInfo() = default;
    CCMSSignerInfo(CMS_SignerInfo* si, CCMSSignedData* signedData)
    {
        if (si != nullptr)
            Attach(si, signedData);
    }
    CCMSSignerInfo(const CCMSSignerInfo& other) = default;
    CCMSSignerInfo& operator=(const CCMSSignerInfo& other) = default;
    virtual ~CCMSSignerInfo() { Clear(); }

    virtual void Clear()
    {
        m_signerInfo = nullptr;
        m_signedData = nullptr;
    }
    virtual CBlob Encode() const;

    CMS_SignerInfo* Get() const { return m_signerInfo; }
    CCMSSignedData* GetSignedData() const { return m_signedData; }
    CMS_SignerInfo* Attach(CMS_SignerInfo* si, CCMSSignedData* signedData);
    CMS_SignerInfo* Detach() { return Attach(nullptr, nullptr); }

    std::string GetDigestAlgorithm() const;
    std::string GetSignatureAlgorithm() const;
    // Issuer and serial (little-endian) of a signer named by them: true. A signer named by subject
    // key identifier: false, the identifier in keyId when given.
    bool GetSignerId(CX509Name* issuer, CBlob* serial, CBlob* keyId = nullptr) const;
    bool GetSignerCertificate(CX509Cert& out, bool mustFind) const;
    bool GetSignerCertificate(CCertificate& out, bool mustFind) const;
    // Among the candidates, else in the user's MY and AddressBook stores (by issuer and serial, or
    // by key identifier); the certificate found is set on the signer.
    bool LocateSignerCertificate(const std::list<CX509Cert>* candidates) const;
    RCIPtr<CEvpPKey> GetPublicKey(bool mustExist) const;

    int GetSignedAttributeCount() const;
    int GetSignedAttributes(CX509Attributes& out) const;
    void AddSignedAttributes(const CX509Attributes& attributes) const;
    int GetUnsignedAttributeCount() const;
    int GetUnsignedAttributes(CX509Attributes& out) const;
    void AddUnsignedAttributes(const CX509Attributes& attributes) const;

    int Verify() const;
    int VerifyContent() const;
    void GetCounterSigners(CounterSignerCallback callback, void* data) const;
    int VerifyCounterSigner(int index) const;
    // messageDigest from the digest of the signer's algorithm, then the signature.
    int Sign(std::map<std::string, CDigestHash>& digests) const;

private:
    CMS_SignerInfo* Checked() const;

    CMS_SignerInfo* m_signerInfo = nullptr;
    CCMSSignedData* m_signedData = nullptr;
};

} // namespace Tavi::Crypto
