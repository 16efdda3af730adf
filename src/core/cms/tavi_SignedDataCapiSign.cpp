// The CryptoAPI back end of CSignedData::Sign: keys of our CryptoAPI-compatible providers sign
// through the message session's encode side, the key staying in its provider.
//
// A new signature encodes the content detached in one pass (1 MiB pieces) and holds the result
// decoded, as a loaded message, so saving puts the content in as for any message; a second Sign
// on the unsaved object adds its signer to that message. A co-signature adds its signer to the
// decoded message (CMSG_CTRL_ADD_SIGNER) from the content digest the decoding computed (or one
// pass of its own for an algorithm the message does not use). A signature time stamp is asked of
// the callback over the new signature value and goes in as an unsigned attribute.
#include "core/cms/tavi_SignedDataSign.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_ContentReader.h"
#include "core/crypto/tavi_CryptoEngineCAPI.h"
#include "core/crypto/tavi_Key.h"
#include "platform/win/winerror.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

using Crypto::CCertificate;

namespace {

constexpr int kNoContent = 207;
constexpr int kRollbackFailed = 444;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A zeroed record of the signing arena; it lives as long as the object.
template <typename T>
T* ArenaRecord(CSmartBufferByte& arena, std::size_t count = 1)
{
    return reinterpret_cast<T*>(arena.Alloc(sizeof(T) * count, true));
}

// The CAdES sign parameters: CAdES-X Long Type 1 with the request's certificate and digest, the
// time-stamp service and the proxy as their parameter objects give them (null when empty).
CADES_SIGN_PARA* CadesSignPara(CSmartBufferByte& arena, CSignedData::CSignRequest& request)
{
    auto* para = ArenaRecord<CADES_SIGN_PARA>(arena);
    para->dwSize = sizeof(CADES_SIGN_PARA);
    para->dwCadesType = CADES_X_LONG_TYPE_1;
    para->pSignerCert = request.certificate.GetCertContext(true);
    para->szHashAlgorithm = request.encodeInfo->HashAlgorithm.pszObjId;
    para->hAdditionalStore = nullptr;
    para->pTspConnectionPara = request.service->GetPara(arena, true);
    para->pProxyPara = request.proxy->GetPara(arena, true);
    return para;
}

// The provider context of the opened container's key (the engine's current one, else acquired
// into provider, which then keeps it).
HCRYPTPROV KeyProvider(CSignedData::CSignRequest& request, Crypto::CProvider& provider)
{
    auto* engine = dynamic_cast<Crypto::CEngineCAPI*>(request.engine.Get());
    if (!engine)
        TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_PROV_TYPE), 2));
    HCRYPTPROV handle = engine->GetCurrentProvider().GetHandle();
    if (!handle) {
        RCIPtr<Crypto::CKey> key;
        engine->OpenContainerKey(provider, key, request.container, request.pin.empty() ? nullptr : &request.pin,
                                 request.silent ? CRYPT_SILENT : 0);
        handle = provider.GetHandle();
    }
    if (!handle)
        TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_NO_KEY), 2));
    return handle;
}

CMS_SignerInfo* SignerOf(CLowLevelMessage& message, std::uint32_t index)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.GetHandle());
    CMS_SignerInfo* si = signers ? sk_CMS_SignerInfo_value(signers, static_cast<int>(index)) : nullptr;
    if (!si)
        TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(CRYPT_E_INVALID_INDEX), 2));
    return si;
}

// Each signer's signature value (as bytes) with how many signers carry it.
std::map<std::string, std::size_t> SignatureValues(CLowLevelMessage& message)
{
    std::map<std::string, std::size_t> values;
    std::uint32_t count = 0;
    message.GetSignerCount(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(SignerOf(message, i));
        ++values[std::string(reinterpret_cast<const char*>(value->data), static_cast<std::size_t>(value->length))];
    }
    return values;
}

// The detached signature the encoder made, closed, as a decoded message.
CLowLevelMessage DecodedSignature(CLowLevelMessage& encoder)
{
    CBlob encoded;
    encoder.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);
    encoder.Close();
    CLowLevelMessage decoded;
    decoded.OpenMsgToDecode(CMSG_DETACHED_FLAG);
    decoded.MsgUpdate(encoded, true);
    return decoded;
}

void CloseQuietly(CLowLevelMessage& message)
{
    try {
        message.Close();
    } catch (const std::exception&) {
    }
}

void TimeStampSigner(CLowLevelMessage& message, std::uint32_t index, const Crypto::CAuxilaryParams& auxiliary)
{
    CMS_SignerInfo* si = SignerOf(message, index);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    if (!value)
        TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_SIGNATURE), 2));
    AddSignatureTimeStamp(si, auxiliary, CBlob(static_cast<std::size_t>(value->length), value->data));
}

} // namespace

// The request's signer description with the provider context; a signer that names no hash
// algorithm gets the default digest of its key (and keeps it).
void CSignedData::PrepareCapiSigner(CSignRequest& request, HCRYPTPROV prov)
{
    if (request.signer.GetHashAlgorithm().empty()) {
        PCCERT_CONTEXT context = request.certificate.GetCertContext(true);
        const unsigned char* der = context->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
        const EVP_MD* md = x509 ? SignerDigest(std::string(), X509_get0_pubkey(x509)) : nullptr;
        X509_free(x509);
        char oid[128] = {};
        if (!md || OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(EVP_MD_get_type(md)), 1) <= 0)
            TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2));
        request.signer.SetHashAlgorithm(oid);
        request.encodeInfo = request.signer.BuildSignerEncodeInfo(
            SignState().arena, context->pCertInfo, prov, request.container.GetKeySpec());
    }
    request.encodeInfo->hCryptProv = prov;
}

// The digest of the content for the OID: the running one of the decoding, else one pass over the
// content file.
CBlob CSignedData::CapiContentDigest(const std::string& oid)
{
    if (m_contentDigests.Has(oid))
        return m_contentDigests.Value(oid);
    const std::wstring& content = GetContentFileName();
    if (content.empty())
        TAVI_THROW(CSignedData, CErrorIdSpec(kNoContent, 0), L"The content is not at hand");
    CContentDigests own;
    if (!own.Add(oid))
        TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2));
    DigestContentFile(content, own, false);
    return own.Value(oid);
}

// Adds the request's signer to the held message, signed at once from the content digest.
void CSignedData::AddCapiSigner(CSignRequest& request, HCRYPTPROV prov)
{
    PrepareCapiSigner(request, prov);
    PCMSG_SIGNER_ENCODE_INFO info = request.encodeInfo;
    m_message.SetContentDigest(info->HashAlgorithm.pszObjId, CapiContentDigest(info->HashAlgorithm.pszObjId));
    m_message.MsgControl(0, CMSG_CTRL_ADD_SIGNER, info);
    std::uint32_t count = 0;
    m_message.GetSignerCount(&count);
    if (request.timeStamp)
        TimeStampSigner(m_message, count - 1, *request.auxiliary);
    m_message.AddCertificates(request.include, true);
}

void CSignedData::SignNewCapi(CSignRequest& request)
{
    Crypto::CProvider provider;
    const HCRYPTPROV prov = KeyProvider(request, provider);
    if (m_message.IsOpen()) {
        // An earlier signature of this unsaved object: one more signer of the same message.
        AddCapiSigner(request, prov);
        if (m_pProgress)
            m_pProgress->stage.store(4);
        return;
    }
    PrepareCapiSigner(request, prov);
    PCMSG_SIGNED_ENCODE_INFO info = BuildSignedEncodeInfo(request);
    CLowLevelMessage::CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, info, nullptr, 0);
    if (m_pProgress)
        m_pProgress->stage.store(4);

    // The signature is made detached in one pass over the content; saving puts the content in.
    CLowLevelMessage encoder;
    encoder.OpenMsgToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, info, nullptr, nullptr);
    FeedContent(encoder, 8, 0, 100);
    m_message = DecodedSignature(encoder);
    m_attachOnSave = request.signer.IsDetached() ? 0 : 1;
    if (request.timeStamp) {
        // The message now stands as a decoded one: a further Sign co-signs.
        m_loaded = 1;
        TimeStampSigner(m_message, 0, *request.auxiliary);
    }
}

void CSignedData::CoSignCapi(CSignRequest& request)
{
    Crypto::CProvider provider;
    const HCRYPTPROV prov = KeyProvider(request, provider);
    if (!m_message.IsOpen()) {
        // The co-signer's digest runs beside the message's own while the content is read.
        m_contentDigests.Add(request.encodeInfo->HashAlgorithm.pszObjId);
        DecodeMessage();
    }
    AddCapiSigner(request, prov);
}

PCMSG_SIGNED_ENCODE_INFO CSignedData::BuildSignedEncodeInfo(CSignRequest& request)
{
    CSmartBufferByte& arena = SignState().arena;
    auto* certificates = ArenaRecord<CERT_BLOB>(arena, std::max<std::size_t>(request.include.size(), 1));
    for (std::size_t i = 0; i < request.include.size(); ++i) {
        PCCERT_CONTEXT context = request.include[i].GetCertContext(true);
        certificates[i].cbData = context->cbCertEncoded;
        certificates[i].pbData = arena.AllocCopy(context->cbCertEncoded, context->pbCertEncoded);
    }
    auto* info = ArenaRecord<CMSG_SIGNED_ENCODE_INFO>(arena);
    info->cbSize = sizeof(CMSG_SIGNED_ENCODE_INFO);
    info->cSigners = 1;
    info->rgSigners = request.encodeInfo;
    info->cCertEncoded = static_cast<DWORD>(request.include.size());
    info->rgCertEncoded = request.include.empty() ? nullptr : certificates;
    return info;
}

void CSignedData::FeedContent(CLowLevelMessage& message, std::int32_t stage, double from, double to)
{
    CContentReader reader(m_contentFile);
    CBlob buffer(kPieceSize);
    std::uint64_t offset = 0;
    for (;;) {
        CheckCancel();
        const std::size_t n = reader.Read(buffer, offset);
        offset += n;
        const bool last = n == 0 || offset >= reader.Size();
        if (last && m_pProgress)
            m_pProgress->stage.store(stage);
        message.MsgUpdate(buffer.data(), n, last);
        if (reader.Size() > 0)
            ReportProgress(from + (to - from) * static_cast<double>(offset) / static_cast<double>(reader.Size()));
        if (last)
            break;
    }
    ReportProgress(to);
}

// A new CAdES-X Long Type 1 signature: the CAdES library's message is fed the content and gives a
// detached signature, which is held decoded (a loaded message from now on), fed the content once
// more for its digests, and enhanced by the library with time stamps and validation data.
void CSignedData::SignNewCades(CSignRequest& request)
{
    if (m_message.IsOpen()) {
        // An earlier signature of this unsaved object: the CAdES signer joins its message.
        CoSignCades(request);
        return;
    }
    Crypto::CProvider provider;
    const HCRYPTPROV prov = KeyProvider(request, provider);
    PrepareCapiSigner(request, prov);
    CSmartBufferByte& arena = SignState().arena;
    CADES_SIGN_PARA* signPara = CadesSignPara(arena, request);
    PCMSG_SIGNED_ENCODE_INFO info = BuildSignedEncodeInfo(request);
    CLowLevelMessage::CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, info, nullptr, 0);

    auto* cades = ArenaRecord<CADES_ENCODE_INFO>(arena);
    cades->dwSize = sizeof(CADES_ENCODE_INFO);
    cades->pSignedEncodeInfo = info;
    cades->cSignerCerts = 1;
    cades->rgSignerCerts = ArenaRecord<PCCERT_CONTEXT>(arena);
    cades->rgSignerCerts[0] = request.certificate.GetCertContext(true);
    CLowLevelMessage encoder;
    encoder.CadesOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, cades, nullptr, nullptr);
    if (m_pProgress)
        m_pProgress->stage.store(4);
    FeedContent(encoder, 8, 0, 50);
    m_message = DecodedSignature(encoder);
    m_loaded = 1;
    FeedContent(m_message, 512, 50, 100);
    m_attachOnSave = request.signer.IsDetached() ? 0 : 1;
    m_message.CadesEnhanceSignature(0, signPara);
}

// A CAdES co-signature: the library adds the signer, signs it from the content digest the
// message's signers carry and enhances it. A failure leaves exactly the previous signers.
void CSignedData::CoSignCades(CSignRequest& request)
{
    Crypto::CProvider provider;
    const HCRYPTPROV prov = KeyProvider(request, provider);
    if (!m_message.IsOpen())
        DecodeMessage();
    PrepareCapiSigner(request, prov);
    CSmartBufferByte& arena = SignState().arena;
    auto* cosign = ArenaRecord<CADES_COSIGN_PARA>(arena);
    cosign->dwSize = sizeof(CADES_COSIGN_PARA);
    cosign->pSigner = request.encodeInfo;
    cosign->pCadesSignPara = CadesSignPara(arena, request);

    std::map<std::string, std::size_t> previous = SignatureValues(m_message);
    std::vector<CBlob> certificates;
    m_message.GetCertificates(certificates);
    try {
        m_message.CadesAddEnhancedSignature(cosign);
    } catch (...) {
        RemoveAddedCadesSigner(std::move(previous), certificates);
        throw;
    }
    m_message.AddCertificates(request.include, true);
}

void CSignedData::CountersignCades(std::uint32_t index, CSignRequest& request)
{
    Crypto::CProvider provider;
    const HCRYPTPROV prov = KeyProvider(request, provider);
    PrepareCapiSigner(request, prov);
    // The records live for the call only; the time stamps take the countersigner's digest.
    CSmartBufferByte pool;
    CADES_SIGN_PARA* signPara = CadesSignPara(pool, request);
    signPara->szHashAlgorithm = nullptr;
    const CADES_COSIGN_PARA para{sizeof(CADES_COSIGN_PARA), request.encodeInfo, signPara};
    m_message.CadesCountersign(index, 1, &para);
    m_message.AddCertificates(request.include, true);
}

void CSignedData::RemoveAddedCadesSigner(std::map<std::string, std::size_t> previous,
                                         const std::vector<CBlob>& certificates)
{
    std::optional<std::uint32_t> added;
    bool unclear = false;
    try {
        std::uint32_t count = 0;
        m_message.GetSignerCount(&count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(SignerOf(m_message, i));
            auto it = previous.find(
                std::string(reinterpret_cast<const char*>(value->data), static_cast<std::size_t>(value->length)));
            if (it != previous.end()) {
                if (--it->second == 0)
                    previous.erase(it);
            } else if (added) {
                unclear = true; // a second new signer
            } else {
                added = i;
            }
        }
        if (!unclear && previous.empty() && added) {
            DWORD index = *added;
            m_message.MsgControl(0, CMSG_CTRL_DEL_SIGNER, &index);
        }
        if (!unclear && previous.empty()) {
            // And the certificates the failed call left (from the end, so the indexes hold).
            std::multiset<CBlob> kept(certificates.begin(), certificates.end());
            std::vector<CBlob> now;
            m_message.GetCertificates(now);
            for (DWORD i = static_cast<DWORD>(now.size()); i-- > 0;) {
                auto it = kept.find(now[i]);
                if (it != kept.end())
                    kept.erase(it);
                else
                    m_message.MsgControl(0, CMSG_CTRL_DEL_CERT, &i);
            }
        }
    } catch (const std::exception& e) {
        // The message can no longer be trusted to hold the previous signers: it is dropped.
        CloseQuietly(m_message);
        WrapAndRethrow<CSignedData>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(kRollbackFailed, 0));
    }
    if (unclear || !previous.empty()) {
        CloseQuietly(m_message);
        TAVI_THROW(CSignedData, CErrorIdSpec(kRollbackFailed, 0),
                   L"The signers of the failed co-signature cannot be told from the previous ones");
    }
}

} // namespace Tavi
