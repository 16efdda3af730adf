#include "pkcs11/Object.h"

#include "core/base/tavi_charset.h"
#include "core/base/tavi_log.h"
#include "pkcs11/Errors.h"

TAVI_SOURCE_FILE("Object")

namespace QuorPKCS11 {

namespace {

struct Name {
    CK_ULONG code;
    const wchar_t* name;
};

constexpr Name kClassNames[] = {
    {0x0, L"CKO_DATA"},         {0x1, L"CKO_CERTIFICATE"}, {0x2, L"CKO_PUBLIC_KEY"},
    {0x3, L"CKO_PRIVATE_KEY"},  {0x4, L"CKO_SECRET_KEY"},  {0x5, L"CKO_HW_FEATURE"},
    {0x6, L"CKO_DOMAIN_PARAMETERS"}, {0x7, L"CKO_MECHANISM"},
};

constexpr Name kKeyTypeNames[] = {
    {0x00, L"CKK_RSA"},      {0x01, L"CKK_DSA"},       {0x02, L"CKK_DH"},       {0x03, L"CKK_EC"},
    {0x04, L"CKK_X9_42_DH"}, {0x05, L"CKK_KEA"},       {0x10, L"CKK_GENERIC_SECRET"},
    {0x11, L"CKK_RC2"},      {0x12, L"CKK_RC4"},       {0x13, L"CKK_DES"},      {0x14, L"CKK_DES2"},
    {0x15, L"CKK_DES3"},     {0x16, L"CKK_CAST"},      {0x17, L"CKK_CAST3"},    {0x18, L"CKK_CAST128"},
    {0x19, L"CKK_RC5"},      {0x1A, L"CKK_IDEA"},      {0x1B, L"CKK_SKIPJACK"}, {0x1C, L"CKK_BATON"},
    {0x1D, L"CKK_JUNIPER"},  {0x1E, L"CKK_CDMF"},      {0x1F, L"CKK_AES"},      {0x20, L"CKK_BLOWFISH"},
    {0x21, L"CKK_TWOFISH"},  {0x22, L"CKK_SECURID"},   {0x23, L"CKK_HOTP"},     {0x24, L"CKK_ACTI"},
    {0x25, L"CKK_CAMELLIA"}, {0x26, L"CKK_ARIA"},      {0x30, L"CKK_GOSTR3410"}, {0x31, L"CKK_GOSTR3411"},
    {0x32, L"CKK_GOST28147"}, {0xCE534351, L"CKK_NETSCAPE_PKCS8"},
};

template <size_t N>
const wchar_t* LookUp(const Name (&table)[N], CK_ULONG code, bool nullIfUnknown, const wchar_t* kind)
{
    for (const auto& row : table)
        if (row.code == code)
            return row.name;
    Tavi::LogString(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_WARN,
                    Tavi::FormatString(L"Unprocessed %ls code 0x%08lx", kind, static_cast<unsigned long>(code)));
    if (nullIfUnknown)
        return nullptr;
    return std::wstring(kind) == L"CKO" ? L"<description for CKO is absent>" : L"<description for CKK is absent>";
}

} // namespace

CObject::CObject(const CSession* session, CK_OBJECT_HANDLE handle) { Set(session, handle); }

void CObject::Set(const CSession* session, CK_OBJECT_HANDLE handle)
{
    if (session)
        m_session = *session;
    m_hObject = handle;
}

void CObject::Destroy()
{
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = m_session.GetFunctionList();
        CK_RV rv = list->C_DestroyObject(m_session.GetHandle(), m_hObject);
        if (rv != CKR_OK)
            P11_THROW(CObject, CkRvSpec(rv));
    }
    P11_CATCH(CObject, 132)
}

CObject CObject::Copy(const CAttributes& tmpl)
{
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = m_session.GetFunctionList();
        Tavi::CBlob buffer;
        CK_ATTRIBUTE* entries = tmpl.buildTemplate(buffer);
        // Some modules (SoftHSM2) refuse a null template even with a count of 0.
        CK_ATTRIBUTE none{};
        if (!entries)
            entries = &none;
        CK_OBJECT_HANDLE copy = 0;
        CK_RV rv = list->C_CopyObject(m_session.GetHandle(), m_hObject, entries, static_cast<CK_ULONG>(tmpl.size()),
                                      &copy);
        if (rv != CKR_OK)
            P11_THROW(CObject, CkRvSpec(rv));
        return CObject(&m_session, copy);
    }
    P11_CATCH(CObject, 129)
}

CK_ULONG CObject::GetSize() const
{
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = m_session.GetFunctionList();
        CK_ULONG size = 0;
        CK_RV rv = list->C_GetObjectSize(m_session.GetHandle(), m_hObject, &size);
        if (rv != CKR_OK)
            P11_THROW(CObject, CkRvSpec(rv));
        return size;
    }
    P11_CATCH(CObject, 130)
}

bool CObject::GetAttributeValue(CAttribute& attribute, bool mustExist) const
{
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = m_session.GetFunctionList();
        CK_ATTRIBUTE entry{attribute.getType(), nullptr, 0};
        CK_RV rv = list->C_GetAttributeValue(m_session.GetHandle(), m_hObject, &entry, 1);
        if (rv == CKR_OK && entry.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            rv = CKR_ATTRIBUTE_TYPE_INVALID; // a module that marks the value unavailable yet answers OK
        if (rv != CKR_OK) {
            if (!mustExist && (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID))
                return false;
            P11_THROW(CObject, CkRvSpec(rv));
        }
        const CK_ULONG length = entry.ulValueLen;
        Tavi::CBlob buffer(length);
        entry.pValue = length ? buffer.data() : nullptr;
        rv = list->C_GetAttributeValue(m_session.GetHandle(), m_hObject, &entry, 1);
        if (rv != CKR_OK)
            P11_THROW(CObject, CkRvSpec(rv));
        attribute.setValue(buffer.data(), length, true);
        return true;
    }
    P11_CATCH(CObject, 128)
}

CAttribute CObject::GetAttribute(CK_ATTRIBUTE_TYPE type) const
{
    CAttribute attribute(type);
    GetAttributeValue(attribute, true);
    return attribute;
}

void CObject::SetAttributes(const CAttributes& attributes)
{
    if (attributes.empty())
        return;
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = m_session.GetFunctionList();
        Tavi::CBlob buffer;
        CK_ATTRIBUTE* entries = attributes.buildTemplate(buffer);
        CK_RV rv = list->C_SetAttributeValue(m_session.GetHandle(), m_hObject, entries,
                                             static_cast<CK_ULONG>(attributes.size()));
        if (rv != CKR_OK)
            P11_THROW(CObject, CkRvSpec(rv));
    }
    P11_CATCH(CObject, 137)
}

void CObject::SetAttribute(const CAttribute& attribute) { SetAttributes(CAttributes(1, attribute)); }

bool CObject::ReadOrFalse(CAttribute& attribute) const
{
    try {
        return GetAttributeValue(attribute, true);
    } catch (...) {
        return false; // logged where it failed
    }
}

bool CObject::GetId(std::wstring& id) const
{
    CAttribute attribute(CKA_ID);
    if (!ReadOrFalse(attribute))
        return false;
    id = Tavi::ToWide(attribute.getValue().ToHex(0, "%02x", " "));
    return true;
}

bool CObject::GetLabel(std::wstring& label) const
{
    CAttribute attribute(CKA_LABEL);
    if (!ReadOrFalse(attribute))
        return false;
    attribute.getString(label);
    return true;
}

bool CObject::GetValue(Tavi::CBlob& value) const
{
    CAttribute attribute(CKA_VALUE);
    GetAttributeValue(attribute, true);
    value = attribute.getValue();
    return true;
}

const wchar_t* CObject::GetClassName(CK_OBJECT_CLASS cls, bool nullIfUnknown)
{
    return LookUp(kClassNames, cls, nullIfUnknown, L"CKO");
}

const wchar_t* CObject::GetKeyTypeName(CK_KEY_TYPE type, bool nullIfUnknown)
{
    return LookUp(kKeyTypeNames, type, nullIfUnknown, L"CKK");
}

} // namespace QuorPKCS11
