// CCMSSignedData holds one CMS SignedData (CMS_ContentInfo) for the signing and verifying paths
// over OpenSSL: built anew or imported (from memory, or as a stream with the content passed to an
// output as it is read), its signers, certificates and counter-signatures, and the writing of the
// result (in memory, or streaming the content). The data chain is the BIO chain the content flows
// through into the digests. Failures are CExceptionImplEx<CCMSSignedData>: 1609 in the wrong
// state, 87 for a null output, the OpenSSL error text (kind 4).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/openssl/tavi_Bio.h"
#include "core/openssl/tavi_CMSSignerInfo.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <openssl/cms.h>

namespace Tavi::Crypto {

class CCertificate;
class CDigestHash;
class CEngine;
class CX509Attributes;
class CX509Cert;
class CX509Certs;

class CCMSSignedData {
public:
    CCMSSignedData() = default;
    CCMSSignedData(const CCMSSignedData&) = delete;
    CCMSSignedData& operator=(const CCMSSignedData&) = delete;
    virtual ~CCMSSignedData() { clear(); }

    virtual void clear();

    void create(unsigned int flags, STACK_OF(X509)* certs, BIO* data);
    void addEngine(const RCIPtr<CEngine>& engine) { m_engines.push_back(engine); }
    void addEngines(const std::list<RCIPtr<CEngine>>& engines) { m_engines.insert(m_engines.end(), engines.begin(), engines.end()); }
    // The bytes are read in place (kept alive by the caller while the object uses them).
    BIO* importCms(const void* data, int length, const wchar_t* contentFile, bool withContent);
    // With an output BIO the message is read as a stream: the content goes to the output as it is
    // read and, with withContent, the returned chain (also the data chain) holds its digests.
    BIO* importCms(BIO* input, const wchar_t* contentFile, BIO* output, bool withContent);

    CMS_ContentInfo* getContentInfo() const { return m_cms; }
    BIO* getDataBio() const { return m_data.Get(); }
    BIO* dataInit(BIO* content);
    BIO* openContent(const wchar_t* contentFile);
    int read(void* buffer, int length) { return m_data.Read(buffer, length); }
    int write(const void* data, int length);
    int finishStream(BIO* output);
    void encode(CBlob& out) const;
    int encodeTo(BIO* output, BIO* content);

    int getSignerCount() const;
    CCMSSignerInfo getSigner(unsigned int index);
    CCMSSignerInfo addSigner(X509* cert, EVP_PKEY* key, const EVP_MD* md, unsigned int flags,
                             const CX509Attributes* signedAttributes, const CX509Attributes* unsignedAttributes);
    void signAddedSigners(std::map<std::string, CDigestHash>& digests);
    // The counter-signature (attribute 1.2.840.113549.1.9.6) added to the signer of that index.
    CBlob addCounterSigner(const std::string& signerIndex, X509* cert, EVP_PKEY* key, const EVP_MD* md,
                           unsigned int flags, const CX509Attributes* signedAttributes,
                           const CX509Attributes* unsignedAttributes);

    bool addCertificate(X509* cert, bool tolerateDuplicate);
    std::int64_t addCertificates(const CX509Certs& certs, bool skipPresent);
    std::int64_t addCertificates(const std::vector<CCertificate>& certs, bool skipPresent);
    bool findSignerCertificate(CX509Cert& out, const CCMSSignerInfo& signer, bool mustFind) const;
    bool getSignerCertificate(CCertificate& out, const CCMSSignerInfo& signer, bool mustFind) const;
    int resolveSignerCertificates(const CX509Certs* certs);

private:
    CMS_ContentInfo* Checked() const;

    CMS_ContentInfo* m_cms = nullptr;
    bool m_bDetached = false;
    bool m_bBinary = false;
    CBio m_data;
    BIO* m_contentSource = nullptr;
    CBio m_contentFile;
    std::list<RCIPtr<CEngine>> m_engines;
    std::list<CCMSSignerInfo> m_addedSigners;
};

} // namespace Tavi::Crypto
