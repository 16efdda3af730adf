// CCtl::SignCTL: the signed message of an encoded trust list, for every engine kind that has a
// route. CPkcs7Ctl builds the message; keys behind OpenSSL (file keys, token keys through the
// PKCS#11 ENGINE) sign in it, a provider key (the CryptoAPI route) signs the same signed
// attributes through CProviderSignerInfo without leaving its provider. A list without a signer
// needs no key. The message carries the given certificates and the signer's.
#include "core/crypto/tavi_CTL.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_ProviderSignerInfo.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "core/crypto/tavi_Provider.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_OpenSSLThrow.h"
#include "core/openssl/tavi_Pkcs7.h"
#include "core/openssl/tavi_X509Cert.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/cryptprov.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/win/winerror.h"

#include <openssl/cms.h>
#include <openssl/err.h>

TAVI_SOURCE_FILE("src/crypto/tavi_CTL")

namespace Tavi::Crypto {

namespace {
constexpr int kMissingSignerParts = 32000;

// The certificates the message carries: the list's, then the signer's (once).
std::vector<CCertificate> CarriedCertificates(const std::vector<CCertificate>& certificates,
                                              const CCertificate* signerCertificate)
{
    std::vector<CCertificate> carried;
    carried.reserve(certificates.size() + 1);
    for (const CCertificate& certificate : certificates) {
        certificate.GetCertContext(true);
        carried.push_back(certificate);
    }
    if (signerCertificate != nullptr)
        carried.push_back(*signerCertificate);
    return carried;
}

// The digest of the signature: the signer's, else the one the key's algorithm asks for.
std::string DigestOid(const CSigner& signer, const CEvpPKey& key)
{
    if (!signer.GetHashAlgorithm().empty())
        return signer.GetHashAlgorithm();
    int nid = NID_undef;
    if (EVP_PKEY_get_default_digest_nid(key.Get(), &nid) <= 0 || nid == NID_undef)
        TAVI_THROW_OPENSSL(CCtl);
    return COpenSSLUtils::NidToText(nid);
}

// The signer's own signed attributes (texts and the caller's), which CPkcs7Ctl adds after its own.
CCryptAttributes SignerAttributes(const CSigner& signer)
{
    CSigner texts(signer);
    // Signing time and content time stamp are CPkcs7Ctl's to add (at the time of signing).
    texts.SetIncludeSigningTime(false);
    texts.SetTimeStamp(CSigner::kTimeStampContent, nullptr);
    return texts.BuildAuthenticatedAttributes();
}

// The signature of a PKCS #7 signer info made by the provider's key: a CMS signer info of the
// same certificate, digest and signed attributes (DER sorts both SETs alike, so both sign the same
// bytes) is signed by CProviderSignerInfo, and its signature value taken over.
void SignWithProvider(PKCS7_SIGNER_INFO* si, const CX509Cert& cert, HCRYPTPROV provider, DWORD keySpec)
{
    const ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(si->auth_attr);
    const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
    if (digest == nullptr || md == nullptr)
        TAVI_THROW_OPENSSL(CCtl);
    velmora::ossl::CmsPtr scratch(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL));
    CMS_SignerInfo* csi =
        scratch ? CMS_add1_signer(scratch.get(), cert.Get(), X509_get0_pubkey(cert.Get()), md,
                                  CMS_NOATTR | CMS_NOCERTS | CMS_PARTIAL)
                : nullptr;
    if (csi == nullptr)
        TAVI_THROW_OPENSSL(CCtl);
    for (int i = 0; i < X509at_get_attr_count(si->auth_attr); ++i) {
        if (CMS_signed_add1_attr(csi, X509at_get_attr(si->auth_attr, i)) <= 0)
            TAVI_THROW_OPENSSL(CCtl);
    }
    CProviderSignerInfo::Sign(csi, provider, keySpec,
                              CBlob(ASN1_STRING_get0_data(digest), static_cast<size_t>(ASN1_STRING_length(digest))),
                              nullptr);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(csi);
    if (signature == nullptr ||
        !ASN1_STRING_set(si->enc_digest, ASN1_STRING_get0_data(signature), ASN1_STRING_length(signature)))
        TAVI_THROW_OPENSSL(CCtl);
}

CBlob Encode(const CPkcs7Ctl& message)
{
    CBlob out;
    message.encode(out);
    return out;
}
} // namespace

CBlob CCtl::SignCTL(const CBlob& content, const std::vector<CCertificate>& certificates, RCIPtr<CEngine> engine,
                    CSigner* signer, CCertificate* signerCertificate, CKeyContainer* keyContainer)
{
    TAVI_TRACE(L"CCtl::SignCTL()");
    // An engine signs with a key container, and every signature names its certificate.
    if ((!engine.IsNull() && (signer == nullptr || signerCertificate == nullptr || keyContainer == nullptr)) ||
        (signer != nullptr && signerCertificate == nullptr))
        TAVI_THROW(CCtl, CErrorIdSpec(kMissingSignerParts, 0));
    if (signerCertificate != nullptr)
        signerCertificate->GetCertContext(true);

    CPkcs7Ctl message;
    if (signer == nullptr) {
        // No signature: no key is needed whatever the engine.
        message.create(content);
        message.addCertificates(CarriedCertificates(certificates, nullptr));
        return Encode(message);
    }

    // OpenSSL-based engines (file keys, token keys) sign with the container's key; null and
    // CryptoAPI engines with the provider key of the signer certificate.
    auto* openssl = engine.IsNull() ? nullptr : dynamic_cast<CEngineOpenSSLBase*>(engine.Get());
    if (openssl == nullptr && !engine.IsNull() && (engine->GetType() & PROVINFO_KIND_CAPI) == 0) {
        TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(NTE_BAD_PROV_TYPE), 2),
                   L"The engine cannot sign trust lists");
    }
    const CX509Cert x509(*signerCertificate);
    std::shared_ptr<EVP_PKEY> privateKey;
    RCIPtr<CEvpPKey> key;
    CProvider provider;
    DWORD keySpec = 0;
    CPkcs7Ctl::SignatureMaker providerSignature;
    if (openssl != nullptr) {
        // Loading the engine makes its algorithms known to OpenSSL (the token ENGINE, the gost
        // digests), so the digest is then found by name without naming an ENGINE.
        openssl->LoadEngine();
        privateKey = openssl->GetPrivateKey(*keyContainer, nullptr, false);
        if (!privateKey)
            TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(NTE_NO_KEY), 2));
        key = RCIPtr<CEvpPKey>(new CEvpPKey(privateKey.get(), false));
    } else {
        // The key is the signer certificate's (its key-provider property); the key container is
        // not used. OpenSSL sees only the public key, which names the signature algorithm.
        provider.AcquireCertificatePrivateKey(signerCertificate->GetCertContext(true), 0, &keySpec, nullptr, nullptr);
        ::capi::LoadGostEngine();
        key = RCIPtr<CEvpPKey>(new CEvpPKey(X509_get0_pubkey(x509.Get()), false));
        if (key->IsNull())
            TAVI_THROW_OPENSSL(CCtl);
        providerSignature = [&](PKCS7_SIGNER_INFO* si) { SignWithProvider(si, x509, provider.GetHandle(), keySpec); };
    }
    const CCryptAttributes attributes = SignerAttributes(*signer);
    message.sign(content, DigestOid(*signer, *key), x509, key, nullptr, signer->GetIncludeSigningTime(),
                 signer->GetTimeStamp(CSigner::kTimeStampContent), &attributes, providerSignature);
    message.addCertificates(CarriedCertificates(certificates, signerCertificate));
    return Encode(message);
}

} // namespace Tavi::Crypto
