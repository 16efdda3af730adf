#include "core/openssl/tavi_X509Attribute.h"

#include "core/base/tavi_log.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/openssl/tavi_OpenSSLThrow.h"

#include <openssl/objects.h>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
constexpr int kInvalidParameter = 87;
constexpr int kAttributeCreateFailed = 677;
} // namespace

void CX509Attribute::Set(X509_ATTRIBUTE* attr, bool duplicate)
{
    if (attr == nullptr) {
        Reset(false);
        return;
    }
    X509_ATTRIBUTE* held = attr;
    if (duplicate) {
        held = X509_ATTRIBUTE_dup(attr);
        if (held == nullptr)
            TAVI_THROW_OPENSSL(CX509Attribute);
    }
    Reset(false);
    m_pAttr = held;
}

CBlob CX509Attribute::Encode() const
{
    CBlob der;
    if (!detail::EncodeDer(i2d_X509_ATTRIBUTE, static_cast<const X509_ATTRIBUTE*>(m_pAttr), der))
        TAVI_THROW_OPENSSL(CX509Attribute);
    return der;
}

void CX509Attribute::Decode(const CBlob& der)
{
    Reset(false);
    const unsigned char* p = der.GetData();
    m_pAttr = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.GetSize()));
    if (m_pAttr == nullptr)
        TAVI_THROW_OPENSSL(CX509Attribute);
}

void CX509Attribute::Reset(bool create)
{
    X509_ATTRIBUTE_free(m_pAttr);
    m_pAttr = nullptr;
    if (create) {
        m_pAttr = X509_ATTRIBUTE_new();
        if (m_pAttr == nullptr)
            TAVI_THROW_OPENSSL(CX509Attribute);
    }
}

void CX509Attribute::Create(const char* oid, int type, const void* data, int length)
{
    if (oid == nullptr || *oid == '\0')
        TAVI_THROW(CX509Attribute, CErrorIdSpec(kInvalidParameter, 2));
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    if (object == nullptr)
        TAVI_THROW_OPENSSL(CX509Attribute);
    X509_ATTRIBUTE* attr = X509_ATTRIBUTE_new();
    if (attr == nullptr) {
        ASN1_OBJECT_free(object);
        TAVI_THROW_OPENSSL(CX509Attribute);
    }
    try {
        const int set = X509_ATTRIBUTE_set1_object(attr, object);
        ASN1_OBJECT_free(object);
        object = nullptr;
        if (set < 1)
            TAVI_THROW_OPENSSL(CX509Attribute);
        if (data != nullptr && X509_ATTRIBUTE_set1_data(attr, type, data, length) < 1)
            TAVI_THROW_OPENSSL(CX509Attribute);
        Set(attr, false);
    } catch (const std::exception& e) {
        ASN1_OBJECT_free(object);
        X509_ATTRIBUTE_free(attr);
        WrapAndRethrow<CX509Attribute>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(kAttributeCreateFailed, 0));
    } catch (...) {
        ASN1_OBJECT_free(object);
        X509_ATTRIBUTE_free(attr);
        WrapUnknownAndRethrow<CX509Attribute>(s_szTaviSourceFile, __LINE__);
    }
}

void CX509Attribute::SetFromCryptAttribute(const CCryptAttribute& attribute)
{
    Decode(attribute.Encode());
}

const CRYPT_ATTRIBUTE* CX509Attribute::ToCryptAttribute(CCryptAttribute& out) const
{
    out.Decode(Encode());
    return out.GetCryptAttribute();
}

CX509Attributes& CX509Attributes::BuildStack()
{
    Reset(true);
    for (const CX509Attribute& attr : m_attrs)
        if (sk_X509_ATTRIBUTE_push(m_stack, attr.Self().Get()) == 0)
            TAVI_THROW_OPENSSL(CX509Attributes);
    return *this;
}

void CX509Attributes::Reset(bool create)
{
    sk_X509_ATTRIBUTE_free(m_stack);
    m_stack = nullptr;
    if (create) {
        m_stack = sk_X509_ATTRIBUTE_new_null();
        if (m_stack == nullptr)
            TAVI_THROW_OPENSSL(CX509Attributes);
    }
}

void CX509Attributes::SetFromCryptAttributes(const CCryptAttributes& attributes, bool build)
{
    CX509Attribute converted;
    for (const CCryptAttribute& attribute : attributes) {
        converted.SetFromCryptAttribute(attribute);
        m_attrs.push_back(converted);
    }
    if (build)
        BuildStack();
}

const CRYPT_ATTRIBUTES* CX509Attributes::ToCryptAttributes(CCryptAttributes& out) const
{
    out.clear();
    CCryptAttribute converted;
    for (const CX509Attribute& attr : m_attrs) {
        attr.ToCryptAttribute(converted);
        out.push_back(converted);
    }
    out.BuildView();
    return out.GetCryptAttributes();
}

} // namespace Tavi::Crypto
