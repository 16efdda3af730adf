// CTL contexts: the signed message is walked down to its CertificateTrustList, which is read with
// our DER reader and laid flat in one allocation.
#include "platform/capi/ctl_context.h"

#include "platform/capi/context_block.h"

#include <cstring>

namespace {

using namespace capi::der;
using capi::FlatAlloc;

constexpr char kSignedData[] = "1.2.840.113549.1.7.2";
constexpr char kCtlContent[] = "1.3.6.1.4.1.311.10.1";

// The content octets of the signed message's encapsulated CTL.
Bytes CtlContent(const Element& message)
{
    Reader contentInfo(message);
    if (OidText(contentInfo.Expect(kOid)) != kSignedData) {
        Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
    }
    Reader explicitContent(contentInfo.Expect(ContextTag(0, true)));
    Reader signedData = EnterSequence(explicitContent.Next());
    signedData.Expect(kInteger);
    signedData.Expect(kSet);
    Reader encap = EnterSequence(signedData.Next());
    if (OidText(encap.Expect(kOid)) != kCtlContent) {
        Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
    }
    Reader wrapper(encap.Expect(ContextTag(0, true)));
    const Element content = wrapper.Next();
    wrapper.ExpectEnd();
    if (content.IsForm(kOctetString)) {
        return StringOctets(content);
    }
    if (!content.Is(kSequence)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    return Bytes(content.begin, content.begin + content.size);
}

void DecodeUsage(const Element& e, CTL_USAGE& usage, FlatAlloc& flat)
{
    const auto items = capi::codec::Children(e);
    usage.cUsageIdentifier = capi::codec::CheckedCount(items.size());
    usage.rgpszUsageIdentifier = flat.New<LPSTR>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].Is(kOid)) {
            Fail(CRYPT_E_ASN1_BADTAG);
        }
        usage.rgpszUsageIdentifier[i] = capi::codec::CopyOid(items[i], flat);
    }
}

void Build(CTL_CONTEXT& context, FlatAlloc& flat, const BYTE* encoded, DWORD size, DWORD encodingType,
           HCERTSTORE store)
{
    auto* info = flat.New<CTL_INFO>();
    context.dwMsgAndCertEncodingType = encodingType;
    context.pCtlInfo = info;
    context.hCertStore = store;

    const Element message = ParseTop(encoded, size, kSequence);
    context.cbCtlEncoded = capi::codec::CheckedCount(message.size);
    context.pbCtlEncoded = flat.CopyBytes(message.begin, message.size);

    const Bytes content = CtlContent(message);
    context.cbCtlContent = capi::codec::CheckedCount(content.size());
    context.pbCtlContent = flat.CopyBytes(content.data(), content.size());
    if (context.pbCtlContent == nullptr) {
        Fail(CRYPT_E_ASN1_EOD);
    }

    // Decoded from the copy, so every pointer leads into this allocation.
    Reader r = EnterSequence(ParseTop(context.pbCtlContent, content.size(), kSequence));
    Element e;
    if (r.NextIf(kInteger, e)) {
        info->dwVersion = UInt32Value(e);
    }
    DecodeUsage(r.Expect(kSequence), info->SubjectUsage, flat);
    if (r.NextIf(kOctetString, e) || r.NextIf(kOctetString | kConstructed, e)) {
        const Bytes id = StringOctets(e);
        flat.SetBlob(info->ListIdentifier, id.data(), id.size());
    }
    if (r.NextIf(kInteger, e)) {
        const Bytes number = IntegerLittleEndian(e);
        flat.SetBlob(info->SequenceNumber, number.data(), number.size());
    }
    info->ThisUpdate = TimeValue(r.Next());
    if (r.PeekIs(kUtcTime) || r.PeekIs(kGeneralizedTime)) {
        info->NextUpdate = TimeValue(r.Next());
    }
    capi::codec::DecodeAlgId(r.Next(), info->SubjectAlgorithm, flat);
    if (r.NextIf(kSequence, e)) {
        const auto items = capi::codec::Children(e);
        info->cCTLEntry = capi::codec::CheckedCount(items.size());
        info->rgCTLEntry = flat.New<CTL_ENTRY>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            CTL_ENTRY& entry = info->rgCTLEntry[i];
            Reader x = EnterSequence(items[i]);
            const Element id = x.Next();
            if (!id.IsForm(kOctetString)) {
                Fail(CRYPT_E_ASN1_BADTAG);
            }
            const Bytes octets = StringOctets(id);
            flat.SetBlob(entry.SubjectIdentifier, octets.data(), octets.size());
            Element attributes;
            if (x.NextIf(kSet, attributes)) {
                capi::codec::DecodeAttributeList(attributes, entry.cAttribute, entry.rgAttribute, flat);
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

PCCTL_CONTEXT NewCtlContext(DWORD encodingType, const BYTE* encoded, DWORD size, ElementPtr element, HCERTSTORE store)
{
    if (!context::CheckCreateArguments(encodingType, encoded, size, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) {
        return nullptr;
    }
    return context::Create<CTL_CONTEXT>(
        [&](CTL_CONTEXT& c, FlatAlloc& flat) { Build(c, flat, encoded, size, encodingType, store); },
        std::move(element));
}

ElementPtr ElementOf(PCCTL_CONTEXT context)
{
    return context::Element(context);
}

} // namespace capi

PCCTL_CONTEXT CertCreateCTLContext(DWORD dwMsgAndCertEncodingType, const BYTE* pbCtlEncoded, DWORD cbCtlEncoded)
{
    return capi::NewCtlContext(dwMsgAndCertEncodingType, pbCtlEncoded, cbCtlEncoded, nullptr, nullptr);
}

PCCTL_CONTEXT CertDuplicateCTLContext(PCCTL_CONTEXT pCtlContext)
{
    return capi::context::Duplicate(pCtlContext);
}

BOOL CertFreeCTLContext(PCCTL_CONTEXT pCtlContext)
{
    capi::context::Release(pCtlContext);
    return TRUE;
}
