// Codecs of extensions, attributes and certificate policies.
#include "platform/capi/codec.h"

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

template <class T>
void CheckArray(DWORD count, const T* array)
{
    if (count != 0 && array == nullptr) {
        Fail(E_INVALIDARG);
    }
}

Bytes AttributeDer(const CRYPT_ATTRIBUTE& attr)
{
    CheckArray(attr.cValue, attr.rgValue);
    Bytes content;
    AppendOid(content, attr.pszObjId);
    std::vector<Bytes> values;
    for (DWORD i = 0; i < attr.cValue; ++i) {
        Bytes v;
        AppendRawElement(v, attr.rgValue[i].pbData, attr.rgValue[i].cbData);
        values.push_back(std::move(v));
    }
    const Bytes set = SetOf(std::move(values));
    content.insert(content.end(), set.begin(), set.end());
    return Tlv(kSequence, content);
}

void DecodeAttributeInto(const Element& e, CRYPT_ATTRIBUTE& attr, FlatAlloc& flat)
{
    if (!e.Is(kSequence)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    Reader r(e);
    attr.pszObjId = CopyOid(r.Expect(kOid), flat);
    const auto values = Children(r.Expect(kSet));
    r.ExpectEnd();
    attr.cValue = CheckedCount(values.size());
    attr.rgValue = flat.New<CRYPT_ATTR_BLOB>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        flat.SetBlob(attr.rgValue[i], values[i].begin, values[i].size);
    }
}
} // namespace

// ---- Extensions ------------------------------------------------------------------------------------------

void EncodeExtensions(const void* info, DWORD, Bytes& out)
{
    const auto& exts = Info<CERT_EXTENSIONS>(info);
    CheckArray(exts.cExtension, exts.rgExtension);
    Bytes content;
    for (DWORD i = 0; i < exts.cExtension; ++i) {
        const CERT_EXTENSION& ext = exts.rgExtension[i];
        if (ext.Value.cbData != 0 && ext.Value.pbData == nullptr) {
            Fail(E_INVALIDARG);
        }
        Bytes one;
        AppendOid(one, ext.pszObjId);
        if (ext.fCritical) {
            AppendBoolean(one, true); // FALSE is the default and is not written
        }
        AppendTlv(one, kOctetString, ext.Value.pbData, ext.Value.cbData);
        AppendTlv(content, kSequence, one);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeExtensionList(const Element& list, DWORD& count, PCERT_EXTENSION& array, FlatAlloc& flat)
{
    const auto items = Children(list);
    count = CheckedCount(items.size());
    array = flat.New<CERT_EXTENSION>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        CERT_EXTENSION& ext = array[i];
        Reader r = EnterSequence(items[i]);
        ext.pszObjId = CopyOid(r.Expect(kOid), flat);
        Element e;
        if (r.NextIf(kBoolean, e)) {
            ext.fCritical = BooleanValue(e) ? TRUE : FALSE;
        }
        e = r.Next();
        if (!e.IsForm(kOctetString)) {
            Fail(CRYPT_E_ASN1_BADTAG);
        }
        const Bytes value = StringOctets(e);
        flat.SetBlob(ext.Value, value.data(), value.size());
        r.ExpectEnd();
    }
}

void DecodeExtensions(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* exts = flat.New<CERT_EXTENSIONS>();
    DecodeExtensionList(ParseTop(data, size, kSequence), exts->cExtension, exts->rgExtension, flat);
}

// ---- Attributes ----------------------------------------------------------------------------------------------

void EncodeAttribute(const void* info, DWORD, Bytes& out)
{
    const Bytes der = AttributeDer(Info<CRYPT_ATTRIBUTE>(info));
    out.insert(out.end(), der.begin(), der.end());
}

void DecodeAttribute(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* attr = flat.New<CRYPT_ATTRIBUTE>();
    DecodeAttributeInto(ParseElement(data, size, 0), *attr, flat);
}

void EncodeAttributes(const void* info, DWORD, Bytes& out)
{
    const auto& attrs = Info<CRYPT_ATTRIBUTES>(info);
    CheckArray(attrs.cAttr, attrs.rgAttr);
    std::vector<Bytes> items;
    for (DWORD i = 0; i < attrs.cAttr; ++i) {
        items.push_back(AttributeDer(attrs.rgAttr[i]));
    }
    const Bytes set = SetOf(std::move(items));
    out.insert(out.end(), set.begin(), set.end());
}

void DecodeAttributeList(const Element& set, DWORD& count, PCRYPT_ATTRIBUTE& array, FlatAlloc& flat)
{
    const auto items = Children(set);
    count = CheckedCount(items.size());
    array = flat.New<CRYPT_ATTRIBUTE>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        DecodeAttributeInto(items[i], array[i], flat);
    }
}

void DecodeAttributes(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* attrs = flat.New<CRYPT_ATTRIBUTES>();
    DecodeAttributeList(ParseTop(data, size, kSet), attrs->cAttr, attrs->rgAttr, flat);
}

// ---- Certificate policies ---------------------------------------------------------------------------------------

void EncodePolicies(const void* info, DWORD, Bytes& out)
{
    const auto& policies = Info<CERT_POLICIES_INFO>(info);
    CheckArray(policies.cPolicyInfo, policies.rgPolicyInfo);
    Bytes content;
    for (DWORD i = 0; i < policies.cPolicyInfo; ++i) {
        const CERT_POLICY_INFO& policy = policies.rgPolicyInfo[i];
        CheckArray(policy.cPolicyQualifier, policy.rgPolicyQualifier);
        Bytes one;
        AppendOid(one, policy.pszPolicyIdentifier);
        if (policy.cPolicyQualifier != 0) {
            Bytes qualifiers;
            for (DWORD q = 0; q < policy.cPolicyQualifier; ++q) {
                const CERT_POLICY_QUALIFIER_INFO& qi = policy.rgPolicyQualifier[q];
                Bytes pq;
                AppendOid(pq, qi.pszPolicyQualifierId);
                if (qi.Qualifier.cbData != 0) {
                    AppendRawElement(pq, qi.Qualifier.pbData, qi.Qualifier.cbData);
                }
                AppendTlv(qualifiers, kSequence, pq);
            }
            AppendTlv(one, kSequence, qualifiers);
        }
        AppendTlv(content, kSequence, one);
    }
    AppendTlv(out, kSequence, content);
}

void DecodePolicies(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* policies = flat.New<CERT_POLICIES_INFO>();
    const auto items = Children(ParseTop(data, size, kSequence));
    policies->cPolicyInfo = CheckedCount(items.size());
    policies->rgPolicyInfo = flat.New<CERT_POLICY_INFO>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        CERT_POLICY_INFO& policy = policies->rgPolicyInfo[i];
        Reader r = EnterSequence(items[i]);
        policy.pszPolicyIdentifier = CopyOid(r.Expect(kOid), flat);
        Element e;
        if (r.NextIf(kSequence, e)) {
            const auto qualifiers = Children(e);
            policy.cPolicyQualifier = CheckedCount(qualifiers.size());
            policy.rgPolicyQualifier = flat.New<CERT_POLICY_QUALIFIER_INFO>(qualifiers.size());
            for (std::size_t q = 0; q < qualifiers.size(); ++q) {
                if (!qualifiers[q].Is(kSequence)) {
                    Fail(CRYPT_E_ASN1_BADTAG);
                }
                Reader qr(qualifiers[q]);
                policy.rgPolicyQualifier[q].pszPolicyQualifierId = CopyOid(qr.Expect(kOid), flat);
                if (!qr.AtEnd()) {
                    const Element v = qr.Next();
                    flat.SetBlob(policy.rgPolicyQualifier[q].Qualifier, v.begin, v.size);
                }
                qr.ExpectEnd();
            }
        }
        r.ExpectEnd();
    }
}

} // namespace capi::codec
