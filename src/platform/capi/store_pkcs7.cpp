// The PKCS #7 store provider: the certificates and CRLs of a SignedData (signers are not looked
// at), and the same form written from a store (no signers, no content).
#include "platform/capi/asn1_der.h"
#include "platform/capi/store_internal.h"

#include "platform/win/lasterror.h"

namespace capi::store {

namespace {

constexpr const char* kSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kData = "1.2.840.113549.1.7.1";

} // namespace

StorePtr OpenPkcs7(const BYTE* data, DWORD size)
{
    using namespace der;
    std::vector<std::pair<Kind, Bytes>> found;
    try {
        if (data == nullptr || size == 0) {
            Fail(CRYPT_E_ASN1_EOD);
        }
        const Element top = ParseTop(data, size, kSequence);
        Reader info(top);
        if (OidText(info.Expect(kOid)) != kSignedData) {
            SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
            return nullptr;
        }
        Reader wrapper(info.Expect(ContextTag(0, true)));
        Reader signedData = EnterSequence(wrapper.Next());
        signedData.Expect(kInteger);
        signedData.Expect(kSet);
        signedData.Expect(kSequence);
        Element e;
        for (auto [tag, kind] : {std::pair{ContextTag(0, true), kCert}, std::pair{ContextTag(1, true), kCrl}}) {
            if (signedData.NextIf(tag, e)) {
                Reader list(e);
                while (!list.AtEnd()) {
                    const Element item = list.Next();
                    if (item.Is(kSequence)) { // other choices (attribute certificates, ...) are passed over
                        found.emplace_back(kind, Bytes(item.begin, item.begin + item.size));
                    }
                }
            }
        }
    } catch (const Failure& f) {
        SetLastError(static_cast<DWORD>(f.hr));
        return nullptr;
    }
    auto store = std::make_shared<ItemStore>();
    RegisterHidden(store);
    for (const auto& [kind, der] : found) {
        if (!store->Load(kind, der.data(), static_cast<DWORD>(der.size()), {})) {
            return nullptr;
        }
    }
    return store;
}

bool SavePkcs7(Store& store, std::vector<BYTE>& out)
{
    using namespace der;
    Bytes certificates;
    Bytes crls;
    for (const Snapshot& item : TakeSnapshot(store)) {
        if (item.kind == kCert) {
            AppendRaw(certificates, item.der.data(), item.der.size());
        } else if (item.kind == kCrl) {
            AppendRaw(crls, item.der.data(), item.der.size());
        }
    }
    Bytes body;
    AppendTlv(body, kInteger, Bytes{1});
    AppendTlv(body, kSet, Bytes{});
    Bytes content;
    AppendOid(content, kData);
    AppendTlv(body, kSequence, content);
    if (!certificates.empty()) {
        AppendTlv(body, ContextTag(0, true), certificates);
    }
    if (!crls.empty()) {
        AppendTlv(body, ContextTag(1, true), crls);
    }
    AppendTlv(body, kSet, Bytes{});
    Bytes info;
    AppendOid(info, kSignedData);
    AppendTlv(info, ContextTag(0, true), Tlv(kSequence, body));
    out.clear();
    AppendTlv(out, kSequence, info);
    return true;
}

} // namespace capi::store
