// CRL contexts: the CertificateList read with our DER reader and laid flat in one allocation.
#include "platform/capi/crl_context.h"

#include "platform/capi/cert_compare.h"
#include "platform/capi/context_block.h"

namespace {

using namespace capi::der;
using capi::FlatAlloc;

void Build(CRL_CONTEXT& context, FlatAlloc& flat, const BYTE* encoded, DWORD size, DWORD encodingType,
           HCERTSTORE store)
{
    auto* info = flat.New<CRL_INFO>();
    context.dwCertEncodingType = encodingType;
    context.pCrlInfo = info;
    context.hCertStore = store;

    const Element crl = ParseTop(encoded, size, kSequence);
    context.cbCrlEncoded = capi::codec::CheckedCount(crl.size);
    context.pbCrlEncoded = flat.CopyBytes(crl.begin, crl.size);

    Reader outer(crl);
    const Element tbs = outer.Expect(kSequence);
    if (!outer.Next().Is(kSequence) || !outer.Next().IsForm(kBitString)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    outer.ExpectEnd();

    Reader r(tbs);
    Element e;
    if (r.NextIf(kInteger, e)) {
        info->dwVersion = UInt32Value(e);
    }
    capi::codec::DecodeAlgId(r.Next(), info->SignatureAlgorithm, flat);
    const Element issuer = r.Expect(kSequence);
    flat.SetBlob(info->Issuer, issuer.begin, issuer.size);
    info->ThisUpdate = TimeValue(r.Next());
    if (r.PeekIs(kUtcTime) || r.PeekIs(kGeneralizedTime)) {
        info->NextUpdate = TimeValue(r.Next());
    }
    if (r.NextIf(kSequence, e)) {
        const auto items = capi::codec::Children(e);
        info->cCRLEntry = capi::codec::CheckedCount(items.size());
        info->rgCRLEntry = flat.New<CRL_ENTRY>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            CRL_ENTRY& entry = info->rgCRLEntry[i];
            Reader x = EnterSequence(items[i]);
            const Bytes serial = IntegerLittleEndian(x.Expect(kInteger));
            flat.SetBlob(entry.SerialNumber, serial.data(), serial.size());
            entry.RevocationDate = TimeValue(x.Next());
            Element list;
            if (x.NextIf(kSequence, list)) {
                capi::codec::DecodeExtensionList(list, entry.cExtension, entry.rgExtension, flat);
            }
            x.ExpectEnd();
        }
    }
    if (r.NextIf(ContextTag(0, true), e)) {
        Reader wrapper(e);
        const Element list = wrapper.Expect(kSequence);
        wrapper.ExpectEnd();
        capi::codec::DecodeExtensionList(list, info->cExtension, info->rgExtension, flat);
    }
    r.ExpectEnd();
}

} // namespace

namespace capi {

PCCRL_CONTEXT NewCrlContext(DWORD encodingType, const BYTE* encoded, DWORD size, ElementPtr element, HCERTSTORE store)
{
    if (!context::CheckCreateArguments(encodingType, encoded, size, X509_ASN_ENCODING)) {
        return nullptr;
    }
    return context::Create<CRL_CONTEXT>(
        [&](CRL_CONTEXT& c, FlatAlloc& flat) { Build(c, flat, encoded, size, encodingType, store); },
        std::move(element));
}

ElementPtr ElementOf(PCCRL_CONTEXT context)
{
    return context::Element(context);
}

} // namespace capi

PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded)
{
    return capi::NewCrlContext(dwCertEncodingType, pbCrlEncoded, cbCrlEncoded, nullptr, nullptr);
}

PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext)
{
    return capi::context::Duplicate(pCrlContext);
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext)
{
    capi::context::Release(pCrlContext);
    return TRUE;
}

BOOL CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext, DWORD, void*, PCRL_ENTRY* ppCrlEntry)
{
    if (pCert == nullptr || pCrlContext == nullptr || ppCrlEntry == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    *ppCrlEntry = nullptr;
    const CRL_INFO* info = pCrlContext->pCrlInfo;
    for (DWORD i = 0; i < info->cCRLEntry; ++i) {
        if (CertCompareIntegerBlob(&info->rgCRLEntry[i].SerialNumber, &pCert->pCertInfo->SerialNumber)) {
            *ppCrlEntry = &info->rgCRLEntry[i];
            break;
        }
    }
    return TRUE;
}

LONG CertVerifyCRLTimeValidity(const FILETIME* pTimeToVerify, const CRL_INFO* pCrlInfo)
{
    FILETIME now{};
    if (pTimeToVerify != nullptr) {
        now = *pTimeToVerify;
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    const auto t = velmora::win::FileTimeToTicks(now);
    if (t < velmora::win::FileTimeToTicks(pCrlInfo->ThisUpdate)) {
        return -1;
    }
    const auto next = velmora::win::FileTimeToTicks(pCrlInfo->NextUpdate);
    return next != 0 && t > next ? 1 : 0;
}
