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

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

using Crypto::CCertificate;

namespace {

constexpr int kNoContent = 207;

[[noreturn]] void NotSupportedYet(const wchar_t* what)
{
    TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(ERROR_NOT_SUPPORTED), 2),
               FormatString(L"%ls with a key of a CryptoAPI-compatible provider is not supported yet", what));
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
    CContentReader reader(content);
    CBlob buffer(kPieceSize);
    for (std::uint64_t offset = 0;;) {
        CheckCancel();
        const std::size_t n = reader.Read(buffer, offset);
        if (n == 0)
            break;
        own.Update(buffer.data(), n);
        offset += n;
    }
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
    PCMSG_SIGNER_ENCODE_INFO signer = request.encodeInfo;
    std::vector<CERT_BLOB> certificates;
    for (const CCertificate& certificate : request.include) {
        PCCERT_CONTEXT context = certificate.GetCertContext(true);
        certificates.push_back({context->cbCertEncoded, context->pbCertEncoded});
    }
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = signer;
    info.cCertEncoded = static_cast<DWORD>(certificates.size());
    info.rgCertEncoded = certificates.empty() ? nullptr : certificates.data();
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    CLowLevelMessage::CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, &info, nullptr, 0);
    if (m_pProgress)
        m_pProgress->stage.store(4);

    // The signature is made detached in one pass over the content; saving puts the content in.
    CLowLevelMessage encoder;
    encoder.OpenMsgToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr, nullptr);
    CContentReader reader(m_contentFile);
    CBlob buffer(kPieceSize);
    std::uint64_t offset = 0;
    do {
        CheckCancel();
        const std::size_t n = reader.Read(buffer, offset);
        offset += n;
        const bool last = n == 0 || offset >= reader.Size();
        if (last && m_pProgress)
            m_pProgress->stage.store(8);
        encoder.MsgUpdate(buffer.data(), n, last);
        if (reader.Size() > 0)
            ReportProgress(static_cast<double>(offset) * 100.0 / static_cast<double>(reader.Size()));
        if (last)
            break;
    } while (true);
    CBlob encoded;
    encoder.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);
    encoder.Close();

    CLowLevelMessage decoded;
    decoded.OpenMsgToDecode(CMSG_DETACHED_FLAG);
    decoded.MsgUpdate(encoded, true);
    m_message = decoded;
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

void CSignedData::SignNewCades(CSignRequest&) { NotSupportedYet(L"A CAdES signature"); }

void CSignedData::CoSignCades(CSignRequest&) { NotSupportedYet(L"A CAdES co-signature"); }

} // namespace Tavi
