// Codecs of signed contents (X509_CERT), the TBSCertificate (X509_CERT_TO_BE_SIGNED, encoding)
// and the certification request info (X509_CERT_REQUEST_TO_BE_SIGNED).
#include "platform/capi/codec.h"
#include "platform/capi/signed_content.h"

#include <algorithm>

namespace capi::codec {

using namespace capi::der;

namespace {
template <class T>
const T& Info(const void* p)
{
    if (p == nullptr) {
        Fail(E_INVALIDARG);
    }
    return *static_cast<const T*>(p);
}

void CheckBlob(const CRYPTOAPI_BLOB& blob)
{
    if (blob.cbData != 0 && blob.pbData == nullptr) {
        Fail(E_INVALIDARG);
    }
}

void AppendName(Bytes& out, const CERT_NAME_BLOB& name)
{
    CheckBlob(name);
    if (name.cbData == 0) {
        AppendTlv(out, kSequence, Bytes{}); // an empty name
        return;
    }
    AppendRawElement(out, name.pbData, name.cbData);
}

void AppendExtensions(Bytes& out, std::uint8_t wrapperTag, DWORD count, const CERT_EXTENSION* extensions)
{
    const CERT_EXTENSIONS list{count, const_cast<PCERT_EXTENSION>(extensions)};
    Bytes der;
    EncodeExtensions(&list, 0, der);
    AppendTlv(out, wrapperTag, der);
}
} // namespace

void EncodeSignedContent(const void* info, DWORD flags, Bytes& out)
{
    const auto& signedContent = Info<CERT_SIGNED_CONTENT_INFO>(info);
    CheckBlob(signedContent.ToBeSigned);
    if (signedContent.Signature.cbData != 0 && signedContent.Signature.pbData == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    AppendRawElement(content, signedContent.ToBeSigned.pbData, signedContent.ToBeSigned.cbData);
    EncodeAlgId(signedContent.SignatureAlgorithm, content);
    Bytes signature(signedContent.Signature.pbData, signedContent.Signature.pbData + signedContent.Signature.cbData);
    if ((flags & CRYPT_ENCODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG) == 0) {
        std::reverse(signature.begin(), signature.end());
    }
    AppendBitString(content, signature.data(), signature.size(), signedContent.Signature.cUnusedBits);
    AppendTlv(out, kSequence, content);
}

void DecodeSignedContent(const BYTE* data, std::size_t size, DWORD flags, FlatAlloc& flat)
{
    auto* info = flat.New<CERT_SIGNED_CONTENT_INFO>();
    Reader r(ParseTop(data, size, kSequence));
    const Element tbs = r.Next();
    if (!tbs.Constructed()) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    flat.SetBlob(info->ToBeSigned, tbs.begin, tbs.size);
    DecodeAlgId(r.Next(), info->SignatureAlgorithm, flat);
    Bytes bits;
    DWORD unused = 0;
    BitStringValue(r.Next(), bits, unused);
    r.ExpectEnd();
    if ((flags & CRYPT_DECODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG) == 0) {
        std::reverse(bits.begin(), bits.end());
    }
    info->Signature.cbData = CheckedCount(bits.size());
    info->Signature.pbData = flat.CopyBytes(bits.data(), bits.size());
    info->Signature.cUnusedBits = unused;
}

void EncodeCertToBeSigned(const void* info, DWORD, Bytes& out)
{
    const auto& cert = Info<CERT_INFO>(info);
    CheckBlob(cert.SerialNumber);
    Bytes content;
    if (cert.dwVersion != 0) {
        Bytes version;
        AppendInt64(version, kInteger, cert.dwVersion);
        AppendTlv(content, ContextTag(0, true), version);
    }
    AppendIntegerLE(content, kInteger, cert.SerialNumber.pbData, cert.SerialNumber.cbData, false);
    EncodeAlgId(cert.SignatureAlgorithm, content);
    AppendName(content, cert.Issuer);
    Bytes validity;
    AppendTime(validity, cert.NotBefore, false);
    AppendTime(validity, cert.NotAfter, false);
    AppendTlv(content, kSequence, validity);
    AppendName(content, cert.Subject);
    EncodePublicKeyInfo(&cert.SubjectPublicKeyInfo, 0, content);
    const std::uint8_t idTags[] = {ContextTag(1, false), ContextTag(2, false)};
    const CRYPT_BIT_BLOB* ids[] = {&cert.IssuerUniqueId, &cert.SubjectUniqueId};
    for (int i = 0; i < 2; ++i) {
        if (ids[i]->cbData != 0) {
            Bytes bits;
            AppendBitString(bits, ids[i]->pbData, ids[i]->cbData, ids[i]->cUnusedBits);
            bits[0] = idTags[i]; // the same content under the implicit tag
            content.insert(content.end(), bits.begin(), bits.end());
        }
    }
    if (cert.cExtension != 0) {
        AppendExtensions(content, ContextTag(3, true), cert.cExtension, cert.rgExtension);
    }
    AppendTlv(out, kSequence, content);
}

void EncodeRequestToBeSigned(const void* info, DWORD, Bytes& out)
{
    const auto& request = Info<CERT_REQUEST_INFO>(info);
    if (request.cAttribute != 0 && request.rgAttribute == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    AppendInt64(content, kInteger, request.dwVersion);
    AppendName(content, request.Subject);
    EncodePublicKeyInfo(&request.SubjectPublicKeyInfo, 0, content);
    const CRYPT_ATTRIBUTES attributes{request.cAttribute, request.rgAttribute};
    Bytes set;
    EncodeAttributes(&attributes, 0, set);
    set[0] = ContextTag(0, true); // [0] IMPLICIT SET OF Attribute
    content.insert(content.end(), set.begin(), set.end());
    AppendTlv(out, kSequence, content);
}

void DecodeRequestToBeSigned(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* info = flat.New<CERT_REQUEST_INFO>();
    Element top = ParseTop(data, size, kSequence);
    {
        // A whole signed request: its first element is the to-be-signed SEQUENCE.
        Reader probe(top);
        Element first = probe.Next();
        if (first.Is(kSequence)) {
            top = first;
        }
    }
    Reader r(top);
    info->dwVersion = UInt32Value(r.Expect(kInteger));
    const Element subject = r.Expect(kSequence);
    flat.SetBlob(info->Subject, subject.begin, subject.size);
    const Element key = r.Expect(kSequence);
    Reader k(key);
    DecodeAlgId(k.Next(), info->SubjectPublicKeyInfo.Algorithm, flat);
    Bytes bits;
    DWORD unused = 0;
    BitStringValue(k.Next(), bits, unused);
    k.ExpectEnd();
    info->SubjectPublicKeyInfo.PublicKey.cbData = CheckedCount(bits.size());
    info->SubjectPublicKeyInfo.PublicKey.pbData = flat.CopyBytes(bits.data(), bits.size());
    info->SubjectPublicKeyInfo.PublicKey.cUnusedBits = unused;
    Element attributes;
    if (r.NextIf(ContextTag(0, true), attributes)) {
        DecodeAttributeList(attributes, info->cAttribute, info->rgAttribute, flat);
    }
    r.ExpectEnd();
}

} // namespace capi::codec
