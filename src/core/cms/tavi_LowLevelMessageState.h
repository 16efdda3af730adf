// The shared state of a CLowLevelMessage session and the helpers its source files share; not
// for use outside the message session.
#pragma once

#include "core/cms/tavi_ContentDigests.h"
#include "core/cms/tavi_LowLevelMessage.h"
#include "platform/capi/cryptprov.h"

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tavi {

// A signer of a message being encoded, signed when the final chunk has been fed. It holds a
// reference to the provider context of its key.
struct CLowLevelMessage::Signer {
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    std::string hashOid;

    Signer() = default;
    Signer(HCRYPTPROV p, DWORD spec, std::string oid);
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;
    Signer(Signer&& other) noexcept;
    Signer& operator=(Signer&& other) noexcept;
    ~Signer();
};

struct CLowLevelMessage::State {
    CMS_ContentInfo* cms = nullptr;

    // Decoding: chunks are kept until the final one.
    bool decoding = false;
    bool formKnown = false;
    bool base64 = false;
    CBase64TextDecoder decoder;
    CBlob buffer;
    // Detached content after the message (opened with CMSG_DETACHED_FLAG).
    bool detachedInput = false;
    bool contentPhase = false;
    bool contentDone = false;

    // Encoding.
    bool encodeSession = false; // opened for encoding
    bool encoding = false;      // content is being fed
    bool detached = false;
    bool streamed = false;
    bool headerOut = false;
    bool fed = false; // content has been fed
    std::string innerOid = "1.2.840.113549.1.7.1";
    CCallbackProxyData proxy;
    std::vector<Signer> pending; // the message's signers while encoding, in their order
    CBlob content;               // attached content of an encoding without stream output

    // Running digests of the content (encoding, or detached content after decoding).
    CContentDigests digests;
    // Digests of the content given by the caller (SetContentDigest), by OID.
    std::map<std::string, CBlob> givenDigests;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { CMS_ContentInfo_free(cms); }
};

// Friend of CLowLevelMessage: what the session's source files reach of each other.
struct SessionAccess {
    static std::shared_ptr<CLowLevelMessage::State>& StateOf(CLowLevelMessage& m) { return m.m_state; }
    static const std::shared_ptr<CLowLevelMessage::State>& StateOf(const CLowLevelMessage& m) { return m.m_state; }
};

namespace msgsession {

using StatePtr = std::shared_ptr<CLowLevelMessage::State>;

[[noreturn]] void RaiseWin32(DWORD code);
[[noreturn]] void RaiseOpenSSL();

// A certificate that carries what a CERT_INFO holds (issuer, serial, subject, public key); its
// signature is empty. Enough for OpenSSL to identify a signer and take its public key.
X509* CertificateFromInfo(const CERT_INFO& info);
// The public key of a CERT_PUBLIC_KEY_INFO.
EVP_PKEY* PublicKeyFromInfo(const CERT_PUBLIC_KEY_INFO& info);
// The digest of an OID (GOST digests through the gost engine); raises CRYPT_E_UNKNOWN_ALGO.
const EVP_MD* DigestOf(const std::string& oid);
std::string OidText(const ASN1_OBJECT* obj);

// An X509_ATTRIBUTE from its CryptoAPI record (values as DER).
X509_ATTRIBUTE* AttributeFrom(const CRYPT_ATTRIBUTE& attribute);
// Adds a signer described by an encode record to the message (unsigned: its signature follows
// once the content digest is known) and returns it.
CMS_SignerInfo* AddSignerInfo(CMS_ContentInfo* cms, const CMSG_SIGNER_ENCODE_INFO& info);
// The DER of an OpenSSL object through its i2d function (OpenSSL's error text on failure).
template <class T>
CBlob DerOf(T* item, int (*encode)(T*, unsigned char**))
{
    unsigned char* out = nullptr;
    const int n = encode(item, &out);
    if (n <= 0)
        RaiseOpenSSL();
    CBlob blob(static_cast<std::size_t>(n), out);
    OPENSSL_free(out);
    return blob;
}
// The DER of the message.
CBlob EncodeMessage(CMS_ContentInfo* cms);
// The digest of the content for the signer's digest algorithm: the running digest when there is
// one, else over the content the message holds.
CBlob ContentDigest(CLowLevelMessage::State& s, const std::string& oid);

} // namespace msgsession
} // namespace Tavi
