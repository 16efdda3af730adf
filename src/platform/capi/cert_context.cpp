// Certificate contexts: the certificate is read with our DER reader and laid flat, behind a
// reference count, in one allocation (measured first, then filled; see flat_alloc.h).
#include "platform/capi/cert_context.h"

#include "platform/capi/codec.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

using namespace capi::der;
using capi::FlatAlloc;

// Lies in front of the CERT_CONTEXT in the same allocation.
struct ContextHeader {
    std::atomic<long> references;
};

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
void Build(const BYTE* encoded, DWORD size, DWORD encodingType, FlatAlloc& flat)
{
    flat.New<ContextHeader>();
    auto* context = flat.New<CERT_CONTEXT>();
    auto* info = flat.New<CERT_INFO>();
    context->dwCertEncodingType = encodingType;
    context->pCertInfo = info;

    const Element cert = ParseTop(encoded, size, kSequence);
    // The context keeps exactly the certificate's bytes (anything after it is not part of it).
    context->cbCertEncoded = capi::codec::CheckedCount(cert.size);
    context->pbCertEncoded = flat.CopyBytes(cert.begin, cert.size);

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
        const auto items = capi::codec::Children(list);
        info->cExtension = capi::codec::CheckedCount(items.size());
        info->rgExtension = flat.New<CERT_EXTENSION>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].Is(kSequence)) {
                Fail(CRYPT_E_ASN1_BADTAG);
            }
            CERT_EXTENSION& ext = info->rgExtension[i];
            Reader x(items[i]);
            ext.pszObjId = capi::codec::CopyOid(x.Expect(kOid), flat);
            Element item;
            if (x.NextIf(kBoolean, item)) {
                ext.fCritical = BooleanValue(item) ? TRUE : FALSE;
            }
            item = x.Next();
            if (!item.IsForm(kOctetString)) {
                Fail(CRYPT_E_ASN1_BADTAG);
            }
            const Bytes value = StringOctets(item);
            flat.SetBlob(ext.Value, value.data(), value.size());
            x.ExpectEnd();
        }
    }
    r.ExpectEnd();
}

// The CERT_CONTEXT follows the header at its alignment (the first two allocations of Build).
constexpr std::size_t ContextOffset()
{
    return (sizeof(ContextHeader) + alignof(CERT_CONTEXT) - 1) / alignof(CERT_CONTEXT) * alignof(CERT_CONTEXT);
}

ContextHeader* HeaderOf(PCCERT_CONTEXT context)
{
    auto* bytes = reinterpret_cast<BYTE*>(const_cast<CERT_CONTEXT*>(context)) - ContextOffset();
    return std::launder(reinterpret_cast<ContextHeader*>(bytes));
}

} // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded)
{
    if (pbCertEncoded == nullptr || cbCertEncoded == 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* memory = nullptr;
    try {
        FlatAlloc measure;
        Build(pbCertEncoded, cbCertEncoded, dwCertEncodingType, measure);
        const std::size_t size = measure.Used();
        memory = ::operator new(size); // aligned for any structure
        FlatAlloc fill(memory, size);
        Build(pbCertEncoded, cbCertEncoded, dwCertEncodingType, fill);
    } catch (const Failure& f) {
        ::operator delete(memory);
        SetLastError(static_cast<DWORD>(f.hr));
        return nullptr;
    } catch (const std::bad_alloc&) {
        ::operator delete(memory);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = new (memory) ContextHeader{};
    header->references.store(1);
    const auto* context = reinterpret_cast<PCCERT_CONTEXT>(static_cast<BYTE*>(memory) + ContextOffset());
    return context;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext)
{
    if (pCertContext != nullptr) {
        HeaderOf(pCertContext)->references.fetch_add(1, std::memory_order_relaxed);
    }
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    if (pCertContext != nullptr) {
        ContextHeader* header = HeaderOf(pCertContext);
        if (header->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            header->~ContextHeader();
            ::operator delete(header);
        }
    }
    return TRUE;
}
