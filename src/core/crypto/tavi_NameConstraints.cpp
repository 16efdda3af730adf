#include "core/crypto/tavi_NameConstraints.h"

#include "core/base/tavi_exception.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "platform/capi/asn1_der.h"

TAVI_SOURCE_FILE("src/crypto/tavi_NameConstraints")

namespace Tavi::Crypto {

namespace {

using namespace capi::der;

// The entry of one GeneralName: decoded as a one-element GeneralNames.
CCertAltNameEntry DecodeGeneralName(const Element& name)
{
    const Bytes names = Tlv(kSequence, Bytes(name.begin, name.begin + name.size));
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_ALTERNATE_NAME, CBlob(names.data(), names.size()), decoded);
    const auto* info = reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded.GetData());
    return CCertAltNameEntry(info->cAltEntry == 1 ? &info->rgAltEntry[0] : nullptr);
}

void ReadSubtrees(const Element& list, std::vector<CGeneralSubtree>& out)
{
    Reader subtrees(list);
    while (!subtrees.AtEnd()) {
        Reader r = EnterSequence(subtrees.Next());
        CGeneralSubtree subtree;
        subtree.base = DecodeGeneralName(r.Next());
        Element e;
        if (r.NextIf(ContextTag(0, false), e)) {
            subtree.minimum = UInt32Value(e);
        }
        if (r.NextIf(ContextTag(1, false), e)) {
            subtree.hasMaximum = true;
            subtree.maximum = UInt32Value(e);
        }
        r.ExpectEnd();
        out.push_back(std::move(subtree));
    }
}

} // namespace

void CNameConstraints::Clear()
{
    m_permitted.clear();
    m_excluded.clear();
}

void CNameConstraints::Decode(const CBlob& der)
{
    Clear();
    try {
        Reader r(ParseTop(der.GetData(), der.GetSize(), kSequence));
        Element e;
        if (r.NextIf(ContextTag(0, true), e)) {
            ReadSubtrees(e, m_permitted);
        }
        if (r.NextIf(ContextTag(1, true), e)) {
            ReadSubtrees(e, m_excluded);
        }
        r.ExpectEnd();
    } catch (const Failure& f) {
        Clear();
        TAVI_THROW(CNameConstraints, CErrorIdSpec(static_cast<int>(f.hr), 2));
    } catch (...) {
        Clear();
        throw;
    }
}

} // namespace Tavi::Crypto
