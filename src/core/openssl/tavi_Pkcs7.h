// CPkcs7 holds one PKCS#7 structure (decoded, encoded, its signature checked); CPkcs7Ctl signs a
// certificate trust list with a key behind an OpenSSL engine: SignedData of the content type
// 1.3.6.1.4.1.311.10.1 (registered with OpenSSL when it does not know it), the content's DER as
// the inner content, messageDigest over the contents octets of the list's SEQUENCE (PKCS #7's rule
// for content other than data), contentType naming the trust list, optionally signingTime and a
// content time stamp and further signed attributes. A list without a signer is the same SignedData
// with no SignerInfo. Failures are CExceptionImplEx<class>: 640 (kind 0) when signing (or creating)
// over a holder that already has a structure, the OpenSSL error text (kind 4).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"

#include <functional>
#include <string>
#include <vector>

#include <openssl/engine.h>
#include <openssl/pkcs7.h>

namespace Tavi::Crypto {

class CCertificate;
class CCryptAttributes;
class CEvpPKey;
class CX509Cert;

class CPkcs7 {
public:
    CPkcs7() = default;
    CPkcs7(const CPkcs7&) = delete;
    CPkcs7& operator=(const CPkcs7&) = delete;
    ~CPkcs7() { free(); }

    PKCS7* decode(const unsigned char* der, long length);
    void encode(CBlob& out) const;
    // PKCS7_verify without certificates, store or data (PKCS7_NOVERIFY checks the signature only).
    int verify(int flags);
    void free();
    PKCS7* Get() const { return m_p7; }

    // The NID of the certificate-trust-list content type (1.3.6.1.4.1.311.10.1).
    static int CtlContentNid();

protected:
    PKCS7* m_p7 = nullptr;
};

class CPkcs7Ctl : public CPkcs7 {
public:
    // extraAttributes (may be null) are signed too, after the message digest, signing time and
    // content time stamp; a type the signature already carries (contentType, messageDigest, one
    // set by the flags) is not added again. signature, when given, makes the signature over the
    // completed signed attributes in place of key (which then only needs its public part: it
    // names the signature algorithm).
    using SignatureMaker = std::function<void(PKCS7_SIGNER_INFO* si)>;
    void sign(const CBlob& content, const std::string& digestOid, const CX509Cert& cert,
              const RCIPtr<CEvpPKey>& key, ENGINE* engine, bool addSigningTime, const CBlob* contentTimeStamp,
              const CCryptAttributes* extraAttributes = nullptr, const SignatureMaker& signature = {});
    // The signed structure of a list without any signer (certificates may follow).
    void create(const CBlob& content);
    // Adds the certificates the signed list carries (after sign; those already present are
    // skipped). Without a structure: 1609.
    void addCertificates(const std::vector<CCertificate>& certs);

private:
    // A new SignedData holding the list as its content (640 over an existing structure).
    void setContent(const CBlob& content);
};

} // namespace Tavi::Crypto
