// CCMSContentInfo holds one CMS EnvelopedData for the OpenSSL engines: built for a list of
// recipients (with originator certificates and CRLs), written while the content streams through
// the cipher, read back and decrypted (the content embedded, or from the content holder when it
// holds a BIO, as the envelope's header and content BIOs give it). Failures are
// CExceptionImplEx<CCMSContentInfo>: 675 (kind 0) without an envelope, the OpenSSL text (kind 4).
#pragma once

#include "core/openssl/tavi_Bio.h"
// CryptoAPI declarations before OpenSSL's x509v3.h, whose CRL_REASON_* macros would clash.
#include "platform/capi/crl_context.h"
#include "platform/capi/wincrypt.h"

#include <list>
#include <vector>

#include <openssl/cms.h>

namespace Tavi::Crypto {

class CCertificate;
class CEvpPKey;

class CCMSContentInfo {
public:
    CCMSContentInfo() = default;
    CCMSContentInfo(const CCMSContentInfo&) = delete;
    CCMSContentInfo& operator=(const CCMSContentInfo&) = delete;
    ~CCMSContentInfo() { free(); }

    bool isEmpty() const { return m_cms == nullptr; }
    int write(CBio& content, CBio& output);
    void read(CBio& input);
    void encrypt(const std::vector<CCertificate>& recipients, const EVP_CIPHER* cipher);
    // Empty lists change nothing; otherwise (as decrypt) without an envelope: 675.
    void addCertificates(const std::vector<CCertificate>& certs);
    void addCrls(const std::list<PCCRL_CONTEXT>& crls);
    void decrypt(CEvpPKey& key, const CCertificate& recipient, CBio& output);
    void free();
    // The detached encrypted content for decrypt (empty: the envelope's own).
    CBio& Content() { return m_content; }
    CMS_ContentInfo* Get() const { return m_cms; }

private:
    // 675 without an envelope.
    void Require() const;

    CBio m_content;
    CMS_ContentInfo* m_cms = nullptr;
};

} // namespace Tavi::Crypto
