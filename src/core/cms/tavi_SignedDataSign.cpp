// CSignedData::Sign and the completion of its signatures when the message is saved.
//
// Keys of the OpenSSL and PKCS#11 engines sign through OpenSSL's CMS: the signer is added to the
// message held in its detached form (CMS_add1_signer with CMS_PARTIAL, no certificates of its own)
// and its signature value is computed when the message is saved, from the running digest of the
// content: a co-signature from the digests fed while the message was decoded, a new signature
// from the digests fed while the save streams the content into the output. We sign the DER of
// the signed attributes ourselves (OpenSSL would add a signing time of its own), so a signing
// time is present only when the signer asks for one. A signature time stamp is asked of the
// caller's callback once the signature value exists, and goes in as an unsigned attribute.
//
// A failed Sign leaves the object as it was: the message, the signer certificates, the engines
// and the signers waiting for the save.
#include "core/cms/tavi_SignedDataSign.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_ContentReader.h"
#include "core/cms/tavi_TempCryptFile.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/openssl/tavi_CMSSignerInfo.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>


#include <memory>

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

using Crypto::CAuxilaryParams;
using Crypto::CCertificate;
using Crypto::CEngine;
using Crypto::CEngineOpenSSLBase;
using Crypto::CSigner;

namespace {

constexpr int kNoInput = 145;
constexpr int kFileInvalid = 1006; // ERROR_FILE_INVALID
constexpr int kNoContent = 207;
constexpr int kCoSignFailed = 214;
constexpr int kCadesNeedsCapiKey = 238;
constexpr int kInvalidArgument = 444;
constexpr int kNewSignatureFailed = 526;
constexpr char kOidSignatureTimeStamp[] = "1.2.840.113549.1.9.16.2.14";

[[noreturn]] void ThrowOpenSsl() { TAVI_THROW(CSignedData, CErrorIdSpec(GetOpenSSLErrorText(), 4)); }

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

X509Ptr ToX509(const CCertificate& certificate)
{
    PCCERT_CONTEXT context = certificate.GetCertContext(true);
    const unsigned char* der = context->pbCertEncoded;
    X509Ptr x509(d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded)));
    if (!x509)
        ThrowOpenSsl();
    return x509;
}

const EVP_MD* DigestByNid(int nid)
{
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (md == nullptr) {
        // GOST digests exist only once the gost engine is loaded.
        capi::LoadGostEngine();
        md = EVP_get_digestbynid(nid);
    }
    return md;
}

} // namespace

// The digest the signer asks for; without one, the key's default digest.
const EVP_MD* SignerDigest(const std::string& oid, EVP_PKEY* key)
{
    int nid = NID_undef;
    if (!oid.empty()) {
        ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
        nid = object != nullptr ? OBJ_obj2nid(object) : NID_undef;
        ASN1_OBJECT_free(object);
    } else if (EVP_PKEY_get_default_digest_nid(key, &nid) <= 0) {
        ThrowOpenSsl();
    }
    const EVP_MD* md = nid != NID_undef ? DigestByNid(nid) : nullptr;
    if (md == nullptr)
        TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2),
                   FormatString(L"No digest algorithm %hs", oid.c_str()));
    return md;
}

namespace {

std::string DigestOid(const EVP_MD* md)
{
    char text[128];
    const int n = OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(EVP_MD_get_type(md)), 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text)
        ThrowOpenSsl();
    return std::string(text, static_cast<size_t>(n));
}

CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, int index)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    CMS_SignerInfo* si = signers != nullptr ? sk_CMS_SignerInfo_value(signers, index) : nullptr;
    if (si == nullptr)
        TAVI_THROW(CSignedData, CErrorIdSpec(kInvalidArgument, 0), L"The added signer is gone from the message");
    return si;
}

// The DER SET OF the signer's signed attributes: what its signature covers.
CBlob SignedAttributesDer(CMS_SignerInfo* si)
{
    STACK_OF(X509_ATTRIBUTE)* list = sk_X509_ATTRIBUTE_new_null();
    if (list == nullptr)
        ThrowOpenSsl();
    const int count = CMS_signed_get_attr_count(si);
    for (int i = 0; i < count; ++i) {
        if (sk_X509_ATTRIBUTE_push(list, CMS_signed_get_attr(si, i)) <= 0) {
            sk_X509_ATTRIBUTE_free(list);
            ThrowOpenSsl();
        }
    }
    unsigned char* der = nullptr;
    const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(list), &der, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    sk_X509_ATTRIBUTE_free(list); // the attributes stay the signer's
    if (length <= 0)
        ThrowOpenSsl();
    CBlob out(static_cast<size_t>(length), der);
    OPENSSL_free(der);
    return out;
}

void ReplaceSignedAttribute(CMS_SignerInfo* si, int nid, int type, const void* data, int length)
{
    for (int at; (at = CMS_signed_get_attr_by_NID(si, nid, -1)) >= 0;)
        X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, at));
    if (CMS_signed_add1_attr_by_NID(si, nid, type, data, length) <= 0)
        ThrowOpenSsl();
}

// The signature value: over the DER of the signed attributes (with the content type and the
// content digest), or, for a signer without signed attributes, over the content digest itself.
CBlob SignatureValue(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CPendingSigner& signer, const CBlob& digest)
{
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> value(nullptr, [](unsigned char* p) { OPENSSL_free(p); });
    size_t length = 0;
    if (signer.signedAttributes) {
        ReplaceSignedAttribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                               const_cast<ASN1_OBJECT*>(CMS_get0_eContentType(cms)), -1);
        ReplaceSignedAttribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                               static_cast<int>(digest.size()));
        const CBlob tbs = SignedAttributesDer(si);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, signer.md, nullptr, signer.key.get()) <= 0 ||
            EVP_DigestSign(ctx.get(), nullptr, &length, tbs.data(), tbs.size()) <= 0)
            ThrowOpenSsl();
        value.reset(static_cast<unsigned char*>(OPENSSL_malloc(length)));
        if (!value || EVP_DigestSign(ctx.get(), value.get(), &length, tbs.data(), tbs.size()) <= 0)
            ThrowOpenSsl();
    } else {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(signer.key.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_signature_md(ctx.get(), signer.md) <= 0 ||
            EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) <= 0)
            ThrowOpenSsl();
        value.reset(static_cast<unsigned char*>(OPENSSL_malloc(length)));
        if (!value || EVP_PKEY_sign(ctx.get(), value.get(), &length, digest.data(), digest.size()) <= 0)
            ThrowOpenSsl();
    }
    CBlob out(length, value.get());
    ASN1_STRING_set0(CMS_SignerInfo_get0_signature(si), value.release(), static_cast<int>(length));
    return out;
}

} // namespace

// The signature time stamp (unsigned attribute 1.2.840.113549.1.9.16.2.14): the callback receives
// a temporary file holding the signature value and gives the DER time-stamp token.
void AddSignatureTimeStamp(CMS_SignerInfo* si, const CAuxilaryParams& auxiliary, const CBlob& signatureValue)
{
    CTempFileHelper files;
    files.SetWipeMode(auxiliary.GetWipeLevel());
    const std::wstring name = files.GetTempFileNameIn(auxiliary.GetTempFolder().c_str(), nullptr, 0);
    signatureValue.SaveToFile(name);
    CBlob token;
    auxiliary.CallTimeStampCallback(name, token);
    // The token is a ContentInfo; anything else would break the message.
    const unsigned char* p = token.data();
    CMS_ContentInfo* parsed = token.empty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size()));
    const bool whole = parsed != nullptr && p == token.data() + token.size();
    CMS_ContentInfo_free(parsed);
    if (!whole) {
        ERR_clear_error();
        TAVI_THROW(CSignedData, CErrorIdSpec(kInvalidArgument, 0), L"The time-stamp callback gave no time-stamp token");
    }
    if (CMS_unsigned_add1_attr_by_txt(si, kOidSignatureTimeStamp, V_ASN1_SEQUENCE, token.data(),
                                      static_cast<int>(token.size())) <= 0)
        ThrowOpenSsl();
}

// Adds the certificates the message does not carry yet (the same issuer and serial number).
void AddCertificates(CMS_ContentInfo* cms, const std::vector<CCertificate>& certificates)
{
    std::unique_ptr<STACK_OF(X509), X509StackFree> present(CMS_get1_certs(cms));
    ERR_clear_error(); // no certificates yet is no error
    if (!present)
        present.reset(sk_X509_new_null());
    for (const CCertificate& certificate : certificates) {
        X509Ptr x509 = ToX509(certificate);
        bool found = false;
        for (int i = 0; i < sk_X509_num(present.get()) && !found; ++i)
            found = X509_issuer_and_serial_cmp(sk_X509_value(present.get(), i), x509.get()) == 0;
        if (found)
            continue;
        if (CMS_add1_cert(cms, x509.get()) <= 0)
            ThrowOpenSsl();
        if (sk_X509_push(present.get(), x509.get()) <= 0)
            ThrowOpenSsl();
        x509.release();
    }
}


void CSignedData::CSignState::Truncate(std::size_t certificates, std::size_t engineCount)
{
    signerCertificates.resize(certificates);
    while (engines.size() > engineCount)
        engines.pop_back();
}

void CSignedData::RestoreMessage(const CBlob& snapshot)
{
    const unsigned char* p = snapshot.data();
    CMS_ContentInfo* before = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(snapshot.size()));
    if (before == nullptr)
        ThrowOpenSsl();
    m_message.Assign(before);
}

CSignedData::CSignState& CSignedData::SignState()
{
    if (!m_sign)
        m_sign = std::make_shared<CSignState>();
    return *m_sign;
}

void CSignedData::SetPkcs11Folder(const std::wstring& folder) { SignState().pkcs11Folder = folder; }

void CSignedData::SetPreferredProviders(const Crypto::CProvInfos& providers) { SignState().preferred = providers; }

std::vector<CCertificate> CSignedData::GetSignerCertificates() const
{
    return m_sign ? m_sign->signerCertificates : std::vector<CCertificate>();
}

std::size_t CSignedData::GetEngineCount() const { return m_sign ? m_sign->engines.size() : 0; }

std::size_t CSignedData::GetPendingSignerCount() const { return m_sign ? m_sign->pending.size() : 0; }

void CSignedData::ResetSigning()
{
    if (m_sign) {
        m_sign->pending.clear();
        m_sign->newMessage = false;
        m_sign->streamDigests.Clear();
    }
}

int CSignedData::LoadFromFile(const std::wstring& file, bool signedFile, const std::wstring& detachedContentFile,
                              double)
{
    if (signedFile)
        return LoadFromFile(file, detachedContentFile);
    TAVI_TRACE(L"CSignedData::LoadFromFile()");
    TAVI_TRY
    {
        if (file.empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(200, 0));
        CContentReader content(file);
        if (content.Size() == 0)
            TAVI_THROW(CSignedData, CErrorIdSpec(kFileInvalid, 2), file);
        m_message.Assign(nullptr);
        m_contentDigests.Clear();
        ResetSigning();
        m_loaded = 0;
        m_detached = 0;
        m_attachOnSave = 0;
        m_signedFile.clear();
        m_detachedContentFile.clear();
        m_detachedContentSize = 0;
        m_contentFile = file;
        return 1;
    }
    TAVI_CATCH_WRAP(CSignedData, 199, std::wstring())
}

void CSignedData::Sign(CSigner& signer, CCertificate& certificate, const std::wstring& pin, int signatureType,
                       bool silent, Crypto::CCadesProxyPara* proxy, Crypto::CCadesServiceConnectionPara* service,
                       CAuxilaryParams* auxiliary)
{
    TAVI_TRACE(L"CSignedData::Sign()");
    const bool coSign = m_loaded != 0;
    CSignState& state = SignState();
    // What a failure puts back.
    const std::size_t certificateCount = state.signerCertificates.size();
    const std::size_t engineCount = state.engines.size();
    const std::size_t pendingCount = state.pending.size();
    const bool newMessage = state.newMessage;
    const std::int32_t attachOnSave = m_attachOnSave;
    const std::int32_t loaded = m_loaded; // a new signature held decoded sets it
    const bool heldMessage = m_message.IsOpen();
    CBlob snapshot;
    auto rollback = [&] {
        try {
            state.Truncate(certificateCount, engineCount);
            state.pending.resize(pendingCount);
            state.newMessage = newMessage;
            if (!coSign || heldMessage) // a message decoded here keeps the setting its decoding gave
                m_attachOnSave = attachOnSave;
            m_loaded = loaded;
            if (!heldMessage) {
                if (!coSign) // a message decoded here stays decoded
                    m_message.Assign(nullptr);
            } else if (m_message.IsOpen()) {
                RestoreMessage(snapshot);
            }
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        }
    };
    try {
        if (heldMessage)
            snapshot = Encode();
        if (signatureType < 1)
            TAVI_THROW(CSignedData, CErrorIdSpec(kInvalidArgument, 0),
                       FormatString(L"Signature type %d is not a signature type", signatureType));
        const bool timeStamp = (signer.GetTimeStampTypes() & CSigner::kTimeStampSignature) != 0;
        if (timeStamp && (auxiliary == nullptr || auxiliary->GetTimeStampCallback() == nullptr))
            TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                       L"A signature time stamp is asked for without a time-stamp callback");
        if (!coSign && m_contentFile.empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(kNoInput, 0), L"No content is loaded to sign");

        state.signerCertificates.push_back(certificate);
        CSignRequest request(signer, state.signerCertificates.back(), pin);
        request.signatureType = signatureType;
        request.silent = silent;
        request.coSign = coSign;
        request.proxy = proxy;
        request.service = service;
        request.auxiliary = auxiliary;
        request.timeStamp = timeStamp;
        if (m_pProgress)
            m_pProgress->stage.store(2);

        const wchar_t* pkcs11Folder = state.pkcs11Folder.empty() ? nullptr : state.pkcs11Folder.c_str();
        request.engine = CEngine::CreateEngineForCertificate(request.certificate, pin.empty() ? nullptr : &pin,
                                                             pkcs11Folder, nullptr, &request.container, silent, true);
        state.engines.push_back(request.engine);
        auto* openssl = dynamic_cast<CEngineOpenSSLBase*>(request.engine.Get());
        request.certificate.CreateEngine(request.engine, nullptr, pkcs11Folder);
        Crypto::CCertUtil::GetCertificateList(request.include, request.certificate, signer.GetIncludeCertificates(),
                                              state.preferred.empty() ? nullptr : &state.preferred, pkcs11Folder);
        request.encodeInfo = signer.BuildSignerEncodeInfo(state.arena, request.certificate.GetCertContext(true)->pCertInfo,
                                                          0, request.container.GetKeySpec());

        if (signatureType >= 2) {
            if (openssl != nullptr)
                TAVI_THROW(CSignedData, CErrorIdSpec(kCadesNeedsCapiKey, 0));
            if (proxy == nullptr || service == nullptr)
                TAVI_THROW(CSignedData, CErrorIdSpec(kInvalidArgument, 0),
                           L"A CAdES signature needs the proxy and the service parameters");
            if (coSign)
                CoSignCades(request);
            else
                SignNewCades(request);
        } else if (openssl != nullptr) {
            SignOpenSsl(request);
        } else if (coSign) {
            CoSignCapi(request);
        } else {
            SignNewCapi(request);
        }
    } catch (const std::exception& e) {
        rollback();
        WrapAndRethrow<CSignedData>(s_szTaviSourceFile, __LINE__, e,
                                    CErrorIdSpec(coSign ? kCoSignFailed : kNewSignatureFailed, 0));
    } catch (...) {
        rollback();
        WrapUnknownAndRethrow<CSignedData>(s_szTaviSourceFile, __LINE__);
    }
}

void CSignedData::SignOpenSsl(CSignRequest& request)
{
    CSignState& state = SignState();
    auto& engine = dynamic_cast<CEngineOpenSSLBase&>(*request.engine.Get());
    engine.LoadEngine();
    CPendingSigner pending;
    pending.key = engine.GetPrivateKey(request.container, request.pin.empty() ? nullptr : &request.pin, request.silent);
    if (!pending.key)
        TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_NO_KEY), 2));
    const X509Ptr x509 = ToX509(request.certificate);
    pending.md = SignerDigest(request.signer.GetHashAlgorithm(), pending.key.get());
    pending.digestOid = DigestOid(pending.md);

    if (!request.coSign) {
        if (!m_message.IsOpen()) {
            CMS_ContentInfo* created =
                CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY | CMS_NOCERTS | CMS_DETACHED);
            if (created == nullptr)
                ThrowOpenSsl();
            m_message.Assign(created);
            state.streamDigests.Clear();
        }
        state.newMessage = true;
        m_attachOnSave = request.signer.IsDetached() ? 0 : 1;
        if (!state.streamDigests.Add(pending.digestOid))
            TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2));
    } else {
        // A detached message without its content has no content digest to sign.
        if (m_detached && m_detachedContentFile.empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(kNoContent, 0), L"The detached content is not at hand");
        if (!m_message.IsOpen()) {
            // The co-signer's digest runs beside the message's own while the content is read.
            m_contentDigests.Add(pending.digestOid);
            DecodeMessage();
        }
        if (!m_contentDigests.Has(pending.digestOid)) {
            // A digest the message does not use: one pass over the content for it alone.
            const std::wstring& content = GetContentFileName();
            if (content.empty())
                TAVI_THROW(CSignedData, CErrorIdSpec(kNoContent, 0), L"The detached content is not at hand");
            pending.ownDigest = std::make_shared<CContentDigests>();
            if (!pending.ownDigest->Add(pending.digestOid))
                TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2));
            DigestContentFile(content, *pending.ownDigest, false);
        }
    }

    CMS_ContentInfo* cms = m_message.GetHandle();
    const PCMSG_SIGNER_ENCODE_INFO info = request.encodeInfo;
    const Crypto::CCryptAttributes signedAttributes(info->cAuthAttr, info->rgAuthAttr);
    const Crypto::CCryptAttributes unsignedAttributes(info->cUnauthAttr, info->rgUnauthAttr);
    // A new signature without attributes of its own signs the content digest alone; otherwise the
    // signed attributes carry the content type and digest.
    pending.signedAttributes = request.coSign || !signedAttributes.empty();
    unsigned int flags = CMS_PARTIAL | CMS_BINARY | CMS_NOCERTS;
    flags |= pending.signedAttributes ? CMS_NOSMIMECAP : CMS_NOATTR;
    ERR_clear_error();
    CMS_SignerInfo* si = CMS_add1_signer(cms, x509.get(), pending.key.get(), pending.md, flags);
    if (si == nullptr)
        ThrowOpenSsl();
    pending.index = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) - 1;
    const Crypto::CCMSSignerInfo view(si, nullptr);
    if (!signedAttributes.empty())
        view.AddSignedAttributes(Crypto::CX509Attributes(signedAttributes, false));
    if (!unsignedAttributes.empty())
        view.AddUnsignedAttributes(Crypto::CX509Attributes(unsignedAttributes, false));
    AddCertificates(cms, request.include);
    pending.timeStamp = request.timeStamp;
    if (request.timeStamp)
        pending.auxiliary = *request.auxiliary;
    state.pending.push_back(std::move(pending));
    if (m_pProgress)
        m_pProgress->stage.store(4);
}

bool CSignedData::SignersWaitForContent() const { return m_sign && m_sign->newMessage && !m_sign->pending.empty(); }

void CSignedData::FeedSignDigests(const unsigned char* data, std::size_t size)
{
    if (SignersWaitForContent())
        m_sign->streamDigests.Update(data, size);
}

void CSignedData::PrepareSaveSigners(bool streamsContent)
{
    if (!m_sign || m_sign->pending.empty())
        return;
    if (m_sign->newMessage) {
        // The content digests of a new message are computed afresh by each save.
        m_sign->streamDigests.Clear();
        for (const CPendingSigner& pending : m_sign->pending)
            if (!pending.ownDigest && !m_sign->streamDigests.Add(pending.digestOid))
                TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2));
        if (streamsContent)
            return; // the signers are completed once the content has passed
        DigestContentFile(m_contentFile, m_sign->streamDigests, true);
    }
    CompletePendingSigners();
}

void CSignedData::DigestContentFile(const std::wstring& file, CContentDigests& digests, bool reportProgress)
{
    CContentReader reader(file);
    CBlob buffer(kPieceSize);
    for (std::uint64_t offset = 0;;) {
        CheckCancel();
        const std::size_t n = reader.Read(buffer, offset);
        if (n == 0)
            break;
        digests.Update(buffer.data(), n);
        offset += n;
        if (reportProgress && reader.Size() > 0)
            ReportProgress(static_cast<double>(offset) * 100.0 / static_cast<double>(reader.Size()));
    }
}

void CSignedData::CompletePendingSigners()
{
    if (!m_sign)
        return;
    if (m_pProgress)
        m_pProgress->stage.store(8);
    CMS_ContentInfo* cms = m_message.GetHandle();
    auto& list = m_sign->pending;
    while (!list.empty()) {
        const CPendingSigner& pending = list.front();
        const CContentDigests& digests =
            pending.ownDigest ? *pending.ownDigest : (m_sign->newMessage ? m_sign->streamDigests : m_contentDigests);
        CMS_SignerInfo* si = SignerAt(cms, pending.index);
        const CBlob value = SignatureValue(cms, si, pending, digests.Value(pending.digestOid));
        if (pending.timeStamp)
            AddSignatureTimeStamp(si, pending.auxiliary, value);
        list.erase(list.begin());
    }
}

CBlob CSignedData::CompleteWhileStreaming()
{
    CompletePendingSigners();
    return Encode();
}

} // namespace Tavi
