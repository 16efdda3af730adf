// Certificate contexts: the certificate is read with our DER reader and laid flat, behind a
// reference count and the element record, in one allocation (measured first, then filled).
#include "platform/capi/cert_context.h"

#include "platform/capi/context_block.h"

namespace {

using namespace capi::der;
using capi::FlatAlloc;

void SetBits(const Element& e, CRYPT_BIT_BLOB& blob, FlatAlloc& flat)
{
    Bytes bits;
    DWORD unused = 0;
    BitStringValue(e, bits, unused);
    blob.cbData = capi::codec::CheckedCount(bits.size());
    blob.pbData = flat.CopyBytes(bits.data(), bits.size());
    blob.cUnusedBits = unused;
}

// Each step allocates in the same order on both passes.
void Build(CERT_CONTEXT& context, FlatAlloc& flat, const BYTE* encoded, DWORD size, DWORD encodingType,
           HCERTSTORE store)
{
    auto* info = flat.New<CERT_INFO>();
    context.dwCertEncodingType = encodingType;
    context.pCertInfo = info;
    context.hCertStore = store;

    const Element cert = ParseTop(encoded, size, kSequence);
    // The context keeps exactly the certificate's bytes (anything after it is not part of it).
    context.cbCertEncoded = capi::codec::CheckedCount(cert.size);
    context.pbCertEncoded = flat.CopyBytes(cert.begin, cert.size);

    Reader outer(cert);
    const Element tbs = outer.Expect(kSequence);
    const Element outerAlg = outer.Next();
    if (!outerAlg.Is(kSequence)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    const Element signature = outer.Next();
    if (!signature.IsForm(kBitString)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    outer.ExpectEnd();

    Reader r(tbs);
    Element e;
    if (r.NextIf(ContextTag(0, true), e)) {
        Reader version(e);
        info->dwVersion = UInt32Value(version.Expect(kInteger));
        version.ExpectEnd();
    }
    const Bytes serial = IntegerLittleEndian(r.Expect(kInteger));
    flat.SetBlob(info->SerialNumber, serial.data(), serial.size());
    capi::codec::DecodeAlgId(r.Next(), info->SignatureAlgorithm, flat);
    const Element issuer = r.Expect(kSequence);
    flat.SetBlob(info->Issuer, issuer.begin, issuer.size);
    Reader validity(r.Expect(kSequence));
    info->NotBefore = TimeValue(validity.Next());
    info->NotAfter = TimeValue(validity.Next());
    validity.ExpectEnd();
    const Element subject = r.Expect(kSequence);
    flat.SetBlob(info->Subject, subject.begin, subject.size);

    Reader key(r.Expect(kSequence));
    capi::codec::DecodeAlgId(key.Next(), info->SubjectPublicKeyInfo.Algorithm, flat);
    SetBits(key.Next(), info->SubjectPublicKeyInfo.PublicKey, flat);
    key.ExpectEnd();

    if (r.NextIf(ContextTag(1, false), e) || r.NextIf(ContextTag(1, true), e)) {
        SetBits(e, info->IssuerUniqueId, flat);
    }
    if (r.NextIf(ContextTag(2, false), e) || r.NextIf(ContextTag(2, true), e)) {
        SetBits(e, info->SubjectUniqueId, flat);
    }
    if (r.NextIf(ContextTag(3, true), e)) {
        Reader wrapper(e);
        const Element list = wrapper.Expect(kSequence);
        wrapper.ExpectEnd();
        capi::codec::DecodeExtensionList(list, info->cExtension, info->rgExtension, flat);
    }
    r.ExpectEnd();
}

} // namespace

namespace capi {

namespace context {
bool CheckCreateArguments(DWORD encodingType, const BYTE* encoded, DWORD size, DWORD accepted)
{
    if (encoded == nullptr || size == 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return false;
    }
    if ((encodingType & accepted) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}
} // namespace context

PCCERT_CONTEXT NewCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD size, ElementPtr element,
                                     HCERTSTORE store)
{
    if (!context::CheckCreateArguments(encodingType, encoded, size, X509_ASN_ENCODING)) {
        return nullptr;
    }
    return context::Create<CERT_CONTEXT>(
        [&](CERT_CONTEXT& c, FlatAlloc& flat) { Build(c, flat, encoded, size, encodingType, store); },
        std::move(element));
}

ElementPtr ElementOf(PCCERT_CONTEXT context)
{
    return context::Element(context);
}

} // namespace capi

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded)
{
    return capi::NewCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded, nullptr, nullptr);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext)
{
    return capi::context::Duplicate(pCertContext);
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    capi::context::Release(pCertContext);
    return TRUE;
}
