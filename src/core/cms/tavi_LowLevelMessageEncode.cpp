// The encode side of the message session: opening a signed message for encoding, feeding its
// content, signing its signers through their providers and writing the encoding, streamed or kept.
#include "core/cms/tavi_LowLevelMessage.h"
#include "core/cms/tavi_LowLevelMessageState.h"
#include "core/cms/tavi_ProviderSignerInfo.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_log.h"
#include "platform/capi/asn1_der.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <stdexcept>

TAVI_SOURCE_FILE("src/crypto/tavi_LowLevelMessage")

namespace Tavi {

// ---- Signers -------------------------------------------------------------------------------------

CLowLevelMessage::Signer::Signer(HCRYPTPROV p, DWORD spec, std::string oid) : keySpec(spec), hashOid(std::move(oid))
{
    if (p && CryptContextAddRef(p, nullptr, 0))
        prov = p;
}
CLowLevelMessage::Signer::Signer(Signer&& other) noexcept
    : prov(other.prov), keySpec(other.keySpec), hashOid(std::move(other.hashOid))
{
    other.prov = 0;
}
CLowLevelMessage::Signer& CLowLevelMessage::Signer::operator=(Signer&& other) noexcept
{
    if (this != &other) {
        if (prov)
            CryptReleaseContext(prov, 0);
        prov = other.prov;
        keySpec = other.keySpec;
        hashOid = std::move(other.hashOid);
        other.prov = 0;
    }
    return *this;
}
CLowLevelMessage::Signer::~Signer()
{
    if (prov)
        CryptReleaseContext(prov, 0);
}

namespace msgsession {

namespace der = capi::der;

void RaiseWin32(DWORD code)
{
    TAVI_THROW(CLowLevelMessage, CErrorIdSpec(static_cast<int>(code ? code : CRYPT_E_MSG_ERROR), 2));
}

void RaiseOpenSSL() { TAVI_THROW(CLowLevelMessage, CErrorIdSpec(GetOpenSSLErrorText(), 4)); }

namespace {

template <class T>
der::Bytes EncodeObject(LPCSTR type, const T* info)
{
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, info, 0, nullptr, nullptr, &size))
        RaiseWin32(GetLastError());
    der::Bytes out(size);
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, info, 0, nullptr, out.data(), &size))
        RaiseWin32(GetLastError());
    out.resize(size);
    return out;
}

} // namespace

X509* CertificateFromInfo(const CERT_INFO& info)
{
    capi::LoadGostEngine();
    const der::Bytes tbs = EncodeObject(X509_CERT_TO_BE_SIGNED, &info);
    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }: the
    // algorithm is the one the to-be-signed part names, the signature empty.
    const der::Element top = der::ParseTop(tbs.data(), tbs.size(), der::kSequence);
    der::Reader fields(top);
    der::Element e = fields.Next();
    if (e.id == der::ContextTag(0, true))
        e = fields.Next(); // version
    const der::Element algorithm = fields.Next();
    if (!algorithm.Is(der::kSequence))
        RaiseWin32(static_cast<DWORD>(CRYPT_E_BAD_ENCODE));
    der::Bytes body(tbs.begin(), tbs.begin() + static_cast<std::ptrdiff_t>(top.size));
    der::AppendRaw(body, algorithm.begin, algorithm.size);
    const unsigned char noBits[] = {0x00};
    der::AppendTlv(body, der::kBitString, noBits, sizeof noBits);
    const der::Bytes whole = der::Tlv(der::kSequence, body);
    const unsigned char* p = whole.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(whole.size()));
    if (!cert)
        RaiseOpenSSL();
    return cert;
}

EVP_PKEY* PublicKeyFromInfo(const CERT_PUBLIC_KEY_INFO& info)
{
    capi::LoadGostEngine();
    const der::Bytes spki = EncodeObject(X509_PUBLIC_KEY_INFO, &info);
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (!key)
        RaiseOpenSSL();
    return key;
}

std::string OidText(const ASN1_OBJECT* obj)
{
    char text[128] = {};
    if (!obj || OBJ_obj2txt(text, sizeof text, obj, 1) <= 0)
        return {};
    return text;
}

const EVP_MD* DigestOf(const std::string& oid)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
    const EVP_MD* md = obj ? EVP_get_digestbyobj(obj) : nullptr;
    if (obj && !md) {
        // GOST digests exist once the gost engine is loaded.
        capi::LoadGostEngine();
        md = EVP_get_digestbyobj(obj);
    }
    ASN1_OBJECT_free(obj);
    if (!md)
        RaiseWin32(CRYPT_E_UNKNOWN_ALGO);
    return md;
}

// An Attribute ::= SEQUENCE { type, SET OF values } from the CryptoAPI record.
X509_ATTRIBUTE* AttributeFrom(const CRYPT_ATTRIBUTE& attribute)
{
    if (!attribute.pszObjId)
        RaiseWin32(ERROR_INVALID_PARAMETER);
    std::vector<der::Bytes> values;
    for (DWORD i = 0; i < attribute.cValue; ++i) {
        der::Bytes value;
        der::AppendRawElement(value, attribute.rgValue[i].pbData, attribute.rgValue[i].cbData);
        values.push_back(std::move(value));
    }
    der::Bytes body;
    der::AppendOid(body, attribute.pszObjId);
    const der::Bytes set = der::SetOf(std::move(values));
    der::AppendRaw(body, set.data(), set.size());
    const der::Bytes whole = der::Tlv(der::kSequence, body);
    const unsigned char* p = whole.data();
    X509_ATTRIBUTE* out = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(whole.size()));
    if (!out)
        RaiseOpenSSL();
    return out;
}

CMS_SignerInfo* AddSignerInfo(CMS_ContentInfo* cms, const CMSG_SIGNER_ENCODE_INFO& info)
{
    if (!info.pCertInfo || !info.HashAlgorithm.pszObjId)
        RaiseWin32(ERROR_INVALID_PARAMETER);
    if (!info.hCryptProv)
        RaiseWin32(NTE_BAD_PROV_TYPE); // only provider keys sign through the message session
    const EVP_MD* md = DigestOf(info.HashAlgorithm.pszObjId);
    X509* cert = CertificateFromInfo(*info.pCertInfo);
    EVP_PKEY* publicKey = X509_get0_pubkey(cert);
    // The certificate's public key stands in for the private key, which stays in the provider:
    // OpenSSL takes the signature algorithm from it; the signature is made by CProviderSignerInfo.
    CMS_SignerInfo* si =
        publicKey ? CMS_add1_signer(cms, cert, publicKey, md, CMS_NOATTR | CMS_NOCERTS | CMS_PARTIAL) : nullptr;
    X509_free(cert);
    if (!si)
        RaiseOpenSSL();
    const auto addAll = [si](DWORD count, const CRYPT_ATTRIBUTE* attributes,
                             int (*add)(CMS_SignerInfo*, X509_ATTRIBUTE*)) {
        for (DWORD i = 0; i < count; ++i) {
            X509_ATTRIBUTE* attribute = AttributeFrom(attributes[i]);
            const int ok = add(si, attribute);
            X509_ATTRIBUTE_free(attribute);
            if (ok <= 0)
                RaiseOpenSSL();
        }
    };
    addAll(info.cAuthAttr, info.rgAuthAttr, CMS_signed_add1_attr);
    addAll(info.cUnauthAttr, info.rgUnauthAttr, CMS_unsigned_add1_attr);
    return si;
}

namespace {

int EncodeContentInfo(CMS_ContentInfo* cms, unsigned char** out) { return i2d_CMS_ContentInfo(cms, out); }

} // namespace

CBlob EncodeMessage(CMS_ContentInfo* cms)
{
    ERR_clear_error();
    return DerOf(cms, EncodeContentInfo);
}

CBlob ContentDigest(CLowLevelMessage::State& s, const std::string& oid)
{
    const auto given = s.givenDigests.find(oid);
    if (given != s.givenDigests.end())
        return given->second;
    if (s.digests.Has(oid))
        return s.digests.Value(oid);
    if (s.encodeSession || s.detachedInput)
        RaiseWin32(CRYPT_E_HASH_VALUE); // the content went by without this digest
    ASN1_OCTET_STRING** content = CMS_get0_content(s.cms);
    const EVP_MD* md = DigestOf(oid);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const unsigned char* data = content && *content ? (*content)->data : nullptr;
    const std::size_t length = content && *content ? static_cast<std::size_t>((*content)->length) : 0;
    if (EVP_Digest(data ? data : value, length, value, &size, md, nullptr) != 1)
        RaiseOpenSSL();
    return CBlob(size, value);
}

} // namespace msgsession

using namespace msgsession;
namespace der = capi::der;

namespace {

// The parts of a detached SignedData encoding a streamed message is framed from.
struct SignedDataParts {
    der::Bytes head;    // version and digestAlgorithms
    der::Bytes encap;   // encapContentInfo (without content)
    der::Bytes trailer; // certificates, crls, signerInfos
};

SignedDataParts SplitSignedDataDer(const CBlob& encoded)
{
    SignedDataParts parts;
    const der::Element top = der::ParseTop(encoded.data(), encoded.size(), der::kSequence);
    der::Reader info(top);
    info.Expect(der::kOid);
    der::Reader explicitContent(info.Expect(der::ContextTag(0, true)));
    der::Reader fields(explicitContent.Expect(der::kSequence));
    const der::Element version = fields.Expect(der::kInteger);
    const der::Element algorithms = fields.Expect(der::kSet);
    der::AppendRaw(parts.head, version.begin, version.size);
    der::AppendRaw(parts.head, algorithms.begin, algorithms.size);
    const der::Element encap = fields.Expect(der::kSequence);
    der::AppendRaw(parts.encap, encap.begin, encap.size);
    while (!fields.AtEnd()) {
        const der::Element e = fields.Next();
        der::AppendRaw(parts.trailer, e.begin, e.size);
    }
    return parts;
}

// A malformed encoding gives the codec's CRYPT_E_ASN1_* code (kind 2).
SignedDataParts SplitSignedData(const CBlob& encoded)
{
    try {
        return SplitSignedDataDer(encoded);
    } catch (const der::Failure& failure) {
        RaiseWin32(static_cast<DWORD>(failure.hr));
    }
}

const unsigned char kSignedDataHead[] = {0x30, 0x80, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                         0x01, 0x07, 0x02, 0xa0, 0x80, 0x30, 0x80};
const unsigned char kEndOfContents[] = {0x00, 0x00};

// Calls the stream output through the proxy; a refusal raises the recorded failure (176), or the
// output function's last error (ERROR_CANCELLED when it set none).
void Emit(CCallbackProxyData& proxy, const der::Bytes& bytes, bool final)
{
    if (bytes.empty() && !final)
        return;
    SetLastError(0);
    der::Bytes copy = bytes; // the output function receives a writable buffer
    if (CLowLevelMessage::CallbackProxy(&proxy, copy.empty() ? nullptr : copy.data(), static_cast<DWORD>(copy.size()),
                                        final ? TRUE : FALSE))
        return;
    if (proxy.exception)
        TAVI_THROW(CLowLevelMessage, *proxy.exception, CErrorIdSpec(176, 0));
    const DWORD code = GetLastError();
    RaiseWin32(code ? code : ERROR_CANCELLED);
}

void SignPending(CLowLevelMessage::State& s)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(s.cms);
    for (std::size_t i = 0; i < s.pending.size(); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, static_cast<int>(i));
        const CLowLevelMessage::Signer& signer = s.pending[i];
        CProviderSignerInfo::Sign(si, signer.prov, signer.keySpec, s.digests.Value(signer.hashOid),
                                  s.innerOid.c_str());
    }
    s.pending.clear();
}

std::size_t TlvSize(std::size_t content)
{
    std::size_t lengthOctets = 1;
    if (content >= 0x80)
        for (std::size_t n = content; n; n >>= 8)
            ++lengthOctets;
    return 1 + lengthOctets + content;
}

// Checks the arguments of an encode open and builds the message with its signers, certificates
// and CRLs (signers unsigned).
void BuildSigned(CLowLevelMessage::State& s, DWORD encodingType, DWORD msgType, const void* encodeInfo,
                 const char* innerContentOid)
{
    if ((encodingType & PKCS_7_ASN_ENCODING) == 0 || !encodeInfo)
        RaiseWin32(ERROR_INVALID_PARAMETER);
    if (msgType != CMSG_SIGNED)
        RaiseWin32(CRYPT_E_INVALID_MSG_TYPE);
    const auto& info = *static_cast<const CMSG_SIGNED_ENCODE_INFO*>(encodeInfo);
    ERR_clear_error();
    s.cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_NOCERTS | CMS_BINARY);
    if (!s.cms)
        RaiseOpenSSL();
    if (innerContentOid && *innerContentOid) {
        ASN1_OBJECT* type = OBJ_txt2obj(innerContentOid, 1);
        const int ok = type ? CMS_set1_eContentType(s.cms, type) : 0;
        ASN1_OBJECT_free(type);
        if (!ok)
            RaiseWin32(ERROR_INVALID_PARAMETER);
        s.innerOid = innerContentOid;
    }
    for (DWORD i = 0; i < info.cSigners; ++i) {
        const CMSG_SIGNER_ENCODE_INFO& signer = info.rgSigners[i];
        AddSignerInfo(s.cms, signer);
        if (!s.digests.Add(signer.HashAlgorithm.pszObjId))
            RaiseWin32(CRYPT_E_UNKNOWN_ALGO);
        s.pending.emplace_back(signer.hCryptProv, signer.dwKeySpec, signer.HashAlgorithm.pszObjId);
    }
    for (DWORD i = 0; i < info.cCertEncoded; ++i) {
        const unsigned char* p = info.rgCertEncoded[i].pbData;
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(info.rgCertEncoded[i].cbData));
        const int ok = cert ? CMS_add1_cert(s.cms, cert) : 0;
        X509_free(cert);
        if (!ok)
            RaiseOpenSSL();
    }
    for (DWORD i = 0; i < info.cCrlEncoded; ++i) {
        const unsigned char* p = info.rgCrlEncoded[i].pbData;
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(info.rgCrlEncoded[i].cbData));
        const int ok = crl ? CMS_add1_crl(s.cms, crl) : 0;
        X509_CRL_free(crl);
        if (!ok)
            RaiseOpenSSL();
    }
}

} // namespace

void CLowLevelMessage::OpenMsgToEncode(DWORD encodingType, DWORD flags, DWORD msgType, const void* encodeInfo,
                                       const char* innerContentOid, PCMSG_STREAM_INFO streamInfo)
{
    TAVI_TRACE(L"OpenMsgToEncode");
    TAVI_TRY
    {
        if (m_state)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(172, 0));
        auto state = std::make_shared<State>();
        BuildSigned(*state, encodingType, msgType, encodeInfo, innerContentOid);
        state->encodeSession = true;
        state->encoding = true;
        state->detached = (flags & CMSG_DETACHED_FLAG) != 0;
        if (streamInfo && streamInfo->pfnStreamOutput) {
            state->streamed = true;
            state->proxy.pfnUserFunc = streamInfo->pfnStreamOutput;
            state->proxy.pvUserArg = streamInfo->pvArg;
        }
        m_state = state;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 173, std::wstring())
}

void CLowLevelMessage::EncodeUpdate(const unsigned char* data, std::size_t size, bool final)
{
    State& s = *m_state;
    // The failure kept by the proxy belongs to one update: an earlier one is never raised again.
    s.proxy.exception.reset();
    s.fed = true;
    s.digests.Update(data, size);
    if (s.streamed) {
        der::Bytes out;
        if (!s.headerOut) {
            const SignedDataParts parts = SplitSignedData(EncodeMessage(s.cms));
            out.assign(kSignedDataHead, kSignedDataHead + sizeof kSignedDataHead);
            der::AppendRaw(out, parts.head.data(), parts.head.size());
            if (s.detached) {
                der::AppendRaw(out, parts.encap.data(), parts.encap.size());
            } else {
                out.push_back(0x30);
                out.push_back(0x80);
                der::AppendOid(out, s.innerOid.c_str());
                const unsigned char open[] = {0xa0, 0x80, 0x24, 0x80};
                der::AppendRaw(out, open, sizeof open);
            }
            s.headerOut = true;
        }
        if (!s.detached && size > 0) {
            der::AppendHeader(out, der::kOctetString, size);
            der::AppendRaw(out, data, size);
        }
        if (!final) {
            Emit(s.proxy, out, false);
            return;
        }
        SignPending(s);
        if (!s.detached)
            for (int i = 0; i < 3; ++i) // the OCTET STRING, [0] and the encapContentInfo end
                der::AppendRaw(out, kEndOfContents, sizeof kEndOfContents);
        const SignedDataParts parts = SplitSignedData(EncodeMessage(s.cms));
        der::AppendRaw(out, parts.trailer.data(), parts.trailer.size());
        for (int i = 0; i < 3; ++i) // SignedData, [0] and ContentInfo end
            der::AppendRaw(out, kEndOfContents, sizeof kEndOfContents);
        s.encoding = false;
        Emit(s.proxy, out, true);
        return;
    }
    if (!s.detached && size > 0) {
        if (s.content.size() + size > kMaxMessage)
            RaiseWin32(ERROR_NOT_ENOUGH_MEMORY);
        s.content.insert(s.content.end(), data, data + size);
    }
    if (!final)
        return;
    SignPending(s);
    if (!s.detached) {
        ASN1_OCTET_STRING** content = nullptr;
        if (!CMS_set_detached(s.cms, 0) || !(content = CMS_get0_content(s.cms)) || !*content ||
            !ASN1_STRING_set(*content, s.content.data(), static_cast<int>(s.content.size())))
            RaiseOpenSSL();
        CBlob().swap(s.content);
    }
    s.encoding = false;
}

void CLowLevelMessage::SetContentDigest(const std::string& oid, const CBlob& digest)
{
    Message();
    m_state->givenDigests[oid] = digest;
}

BOOL CLowLevelMessage::CallbackProxy(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal)
{
    auto* proxy = static_cast<CCallbackProxyData*>(const_cast<void*>(pvArg));
    if (!proxy || !proxy->pfnUserFunc) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR, L"Callback proxy data or user function is NULL");
        return FALSE;
    }
    try {
        return proxy->pfnUserFunc(proxy->pvUserArg, pbData, cbData, fFinal);
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        proxy->exception.emplace(CExceptionImplEx<CLowLevelMessage>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(669, 0)));
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, GetResourceErrorText(236).c_str());
        proxy->exception.emplace(CExceptionImplEx<CLowLevelMessage>(s_szTaviSourceFile, __LINE__, CErrorIdSpec(236, 0)));
    }
    return FALSE;
}

DWORD CLowLevelMessage::CryptMsgCalculateEncodedLength(DWORD encodingType, DWORD flags, DWORD msgType,
                                                       const void* encodeInfo, const char* innerContentOid,
                                                       DWORD dataSize)
{
    TAVI_TRACE(L"CryptMsgCalculateEncodedLength");
    TAVI_TRY
    {
        State s;
        BuildSigned(s, encodingType, msgType, encodeInfo, innerContentOid);
        // Every signer as it will be once signed: its attributes, a digest and a signature of the
        // largest size its key gives.
        const auto& info = *static_cast<const CMSG_SIGNED_ENCODE_INFO*>(encodeInfo);
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(s.cms);
        for (DWORD i = 0; i < info.cSigners; ++i) {
            CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, static_cast<int>(i));
            X509* cert = CertificateFromInfo(*info.rgSigners[i].pCertInfo);
            const int signatureSize = EVP_PKEY_get_size(X509_get0_pubkey(cert));
            X509_free(cert);
            const int digestSize = EVP_MD_get_size(DigestOf(info.rgSigners[i].HashAlgorithm.pszObjId));
            ASN1_OBJECT* type = OBJ_txt2obj(s.innerOid.c_str(), 1);
            const std::vector<unsigned char> zeros(static_cast<std::size_t>(std::max(signatureSize, digestSize)) + 1);
            const bool ok = type && signatureSize > 0 && digestSize > 0 &&
                            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, type, -1) > 0 &&
                            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, zeros.data(),
                                                        digestSize) > 0 &&
                            ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), zeros.data(), signatureSize);
            ASN1_OBJECT_free(type);
            if (!ok)
                RaiseOpenSSL();
        }
        const CBlob detached = EncodeMessage(s.cms);
        std::uint64_t length = detached.size();
        if ((flags & CMSG_DETACHED_FLAG) == 0) {
            // encapContentInfo gains [0] { OCTET STRING }; every enclosing length grows with it.
            const SignedDataParts parts = SplitSignedData(detached);
            const der::Element encap = der::ParseTop(parts.encap.data(), parts.encap.size(), der::kSequence);
            const std::size_t encapWith = TlvSize(encap.length + TlvSize(TlvSize(dataSize)));
            const std::size_t signedData = TlvSize(parts.head.size() + encapWith + parts.trailer.size());
            der::Bytes typeOid;
            der::AppendOid(typeOid, "1.2.840.113549.1.7.2");
            length = TlvSize(typeOid.size() + TlvSize(signedData));
        }
        if (length > 0xFFFFFFFFu)
            RaiseWin32(ERROR_ARITHMETIC_OVERFLOW);
        return static_cast<DWORD>(length);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 182, std::wstring())
}

} // namespace Tavi
