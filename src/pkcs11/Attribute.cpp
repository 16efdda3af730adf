#include "pkcs11/Attribute.h"

#include "core/base/tavi_charset.h"
#include "core/base/tavi_log.h"
#include "pkcs11/Errors.h"
#include "platform/win/winerror.h"

#include <cstring>

TAVI_SOURCE_FILE("Attribute")

namespace QuorPKCS11 {

namespace {

struct TypeName {
    CK_ATTRIBUTE_TYPE type;
    const wchar_t* name;
};

constexpr TypeName kTypeNames[] = {
    {0x0, L"CKA_CLASS"}, {0x1, L"CKA_TOKEN"}, {0x2, L"CKA_PRIVATE"}, {0x3, L"CKA_LABEL"},
    {0x10, L"CKA_APPLICATION"}, {0x11, L"CKA_VALUE"}, {0x12, L"CKA_OBJECT_ID"},
    {0x80, L"CKA_CERTIFICATE_TYPE"}, {0x81, L"CKA_ISSUER"}, {0x82, L"CKA_SERIAL_NUMBER"},
    {0x83, L"CKA_AC_ISSUER"}, {0x84, L"CKA_OWNER"}, {0x85, L"CKA_ATTR_TYPES"}, {0x86, L"CKA_TRUSTED"},
    {0x87, L"CKA_CERTIFICATE_CATEGORY"}, {0x88, L"CKA_JAVA_MIDP_SECURITY_DOMAIN"}, {0x89, L"CKA_URL"},
    {0x8A, L"CKA_HASH_OF_SUBJECT_PUBLIC_KEY"}, {0x8B, L"CKA_HASH_OF_ISSUER_PUBLIC_KEY"},
    {0x90, L"CKA_CHECK_VALUE"}, {0x100, L"CKA_KEY_TYPE"}, {0x101, L"CKA_SUBJECT"}, {0x102, L"CKA_ID"},
    {0x103, L"CKA_SENSITIVE"}, {0x104, L"CKA_ENCRYPT"}, {0x105, L"CKA_DECRYPT"}, {0x106, L"CKA_WRAP"},
    {0x107, L"CKA_UNWRAP"}, {0x108, L"CKA_SIGN"}, {0x109, L"CKA_SIGN_RECOVER"}, {0x10A, L"CKA_VERIFY"},
    {0x10B, L"CKA_VERIFY_RECOVER"}, {0x10C, L"CKA_DERIVE"}, {0x110, L"CKA_START_DATE"},
    {0x111, L"CKA_END_DATE"}, {0x120, L"CKA_MODULUS"}, {0x121, L"CKA_MODULUS_BITS"},
    {0x122, L"CKA_PUBLIC_EXPONENT"}, {0x123, L"CKA_PRIVATE_EXPONENT"}, {0x124, L"CKA_PRIME_1"},
    {0x125, L"CKA_PRIME_2"}, {0x126, L"CKA_EXPONENT_1"}, {0x127, L"CKA_EXPONENT_2"},
    {0x128, L"CKA_COEFFICIENT"}, {0x130, L"CKA_PRIME"}, {0x131, L"CKA_SUBPRIME"}, {0x132, L"CKA_BASE"},
    {0x133, L"CKA_PRIME_BITS"}, {0x134, L"CKA_SUBPRIME_BITS"}, {0x160, L"CKA_VALUE_BITS"},
    {0x161, L"CKA_VALUE_LEN"}, {0x162, L"CKA_EXTRACTABLE"}, {0x163, L"CKA_LOCAL"},
    {0x164, L"CKA_NEVER_EXTRACTABLE"}, {0x165, L"CKA_ALWAYS_SENSITIVE"}, {0x166, L"CKA_KEY_GEN_MECHANISM"},
    {0x170, L"CKA_MODIFIABLE"}, {0x180, L"CKA_EC_PARAMS"}, {0x181, L"CKA_EC_POINT"},
    {0x200, L"CKA_SECONDARY_AUTH"}, {0x201, L"CKA_AUTH_PIN_FLAGS"}, {0x202, L"CKA_ALWAYS_AUTHENTICATE"},
    {0x210, L"CKA_WRAP_WITH_TRUSTED"}, {0x220, L"CKA_OTP_FORMAT"}, {0x221, L"CKA_OTP_LENGTH"},
    {0x222, L"CKA_OTP_TIME_INTERVAL"}, {0x223, L"CKA_OTP_USER_FRIENDLY_MODE"},
    {0x224, L"CKA_OTP_CHALLENGE_REQUIREMENT"}, {0x225, L"CKA_OTP_TIME_REQUIREMENT"},
    {0x226, L"CKA_OTP_COUNTER_REQUIREMENT"}, {0x227, L"CKA_OTP_PIN_REQUIREMENT"},
    {0x22A, L"CKA_OTP_USER_IDENTIFIER"}, {0x22B, L"CKA_OTP_SERVICE_IDENTIFIER"},
    {0x22C, L"CKA_OTP_SERVICE_LOGO"}, {0x22D, L"CKA_OTP_SERVICE_LOGO_TYPE"}, {0x22E, L"CKA_OTP_COUNTER"},
    {0x22F, L"CKA_OTP_TIME"}, {0x250, L"CKA_GOSTR3410_PARAMS"}, {0x251, L"CKA_GOSTR3411_PARAMS"},
    {0x252, L"CKA_GOST28147_PARAMS"}, {0x300, L"CKA_HW_FEATURE_TYPE"}, {0x301, L"CKA_RESET_ON_INIT"},
    {0x302, L"CKA_HAS_RESET"}, {0x400, L"CKA_PIXEL_X"}, {0x401, L"CKA_PIXEL_Y"}, {0x402, L"CKA_RESOLUTION"},
    {0x403, L"CKA_CHAR_ROWS"}, {0x404, L"CKA_CHAR_COLUMNS"}, {0x405, L"CKA_COLOR"},
    {0x406, L"CKA_BITS_PER_PIXEL"}, {0x480, L"CKA_CHAR_SETS"}, {0x481, L"CKA_ENCODING_METHODS"},
    {0x482, L"CKA_MIME_TYPES"}, {0x500, L"CKA_MECHANISM_TYPE"}, {0x501, L"CKA_REQUIRED_CMS_ATTRIBUTES"},
    {0x502, L"CKA_DEFAULT_CMS_ATTRIBUTES"}, {0x503, L"CKA_SUPPORTED_CMS_ATTRIBUTES"},
    {0x40000211, L"CKA_WRAP_TEMPLATE"}, {0x40000212, L"CKA_UNWRAP_TEMPLATE"},
};
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == 99);

void WarnLog(const std::wstring& text)
{
    Tavi::LogString(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_WARN, text);
}

} // namespace

bool CAttribute::isBoolType(CK_ATTRIBUTE_TYPE t)
{
    return t == CKA_TOKEN || t == CKA_PRIVATE || t == CKA_TRUSTED || (t >= CKA_SENSITIVE && t <= CKA_DERIVE) ||
           (t >= CKA_EXTRACTABLE && t <= CKA_ALWAYS_SENSITIVE) || t == CKA_MODIFIABLE ||
           t == CKA_ALWAYS_AUTHENTICATE || t == CKA_WRAP_WITH_TRUSTED || t == CKA_RESET_ON_INIT ||
           t == CKA_HAS_RESET || t == CKA_COLOR;
}

size_t CAttribute::getExpectedSize(CK_ATTRIBUTE_TYPE t)
{
    if (t == CKA_CLASS || t == CKA_KEY_TYPE || t == CKA_KEY_GEN_MECHANISM)
        return sizeof(CK_ULONG);
    return isBoolType(t) ? 1 : 0;
}

CAttribute::CAttribute(CK_ATTRIBUTE_TYPE type) : m_type(type) {}

CAttribute::CAttribute(CK_ATTRIBUTE_TYPE type, CK_BBOOL value, bool applySizeRule) : m_type(type)
{
    setValue(&value, 1, applySizeRule);
}

CAttribute::CAttribute(CK_ATTRIBUTE_TYPE type, const Tavi::CBlob& value, bool applySizeRule) : m_type(type)
{
    setValue(value, applySizeRule);
}

CAttribute::CAttribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length, bool applySizeRule)
    : m_type(type)
{
    setValue(data, length, applySizeRule);
}

CAttribute::CAttribute(CK_ATTRIBUTE_TYPE type, const std::string& value, bool applySizeRule) : m_type(type)
{
    setValue(value, applySizeRule);
}

CAttribute::CAttribute(CK_ATTRIBUTE_TYPE type, const std::wstring& value) : m_type(type) { setValue(value); }

void CAttribute::getString(std::wstring& out) const
{
    out = Tavi::CIconv::ConvertToWString(Tavi::CIconv::m_strUTF8, Tavi::CIconv::GetWideCharset(),
                                         std::string(m_value.begin(), m_value.end()));
}

CK_ULONG CAttribute::getULong() const
{
    CK_ULONG value = 0;
    if (m_value.size() == sizeof(value))
        std::memcpy(&value, m_value.data(), sizeof(value));
    return value;
}

void CAttribute::setValue(const void* data, CK_ULONG length, bool applySizeRule)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (applySizeRule) {
        size_t expected = getExpectedSize(m_type);
        bool anyLength = m_type == CKA_LABEL || m_type == CKA_VALUE || m_type == CKA_ID ||
                         m_type == CKA_VALUE_LEN || m_type == CKA_GOSTR3410_PARAMS;
        if (expected == 0 && !anyLength)
            WarnLog(Tavi::FormatString(L"Please update CAttribute::setValue() for type %ls (0x%08lx)",
                                       getTypeName(m_type, false), static_cast<unsigned long>(m_type)));
        if (expected != 0) {
            if (length > expected)
                P11_THROW(CAttribute, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_INCORRECT_SIZE), 2));
            Tavi::CBlob value(expected, 0);
            if (length)
                std::memcpy(value.data(), bytes, length);
            m_value.swap(value);
            return;
        }
    }
    m_value.assign(bytes, bytes + (bytes ? length : 0));
}

void CAttribute::setValue(const Tavi::CBlob& value, bool applySizeRule)
{
    setValue(value.data(), static_cast<CK_ULONG>(value.size()), applySizeRule);
}

void CAttribute::setValue(const std::string& value, bool applySizeRule)
{
    setValue(value.data(), static_cast<CK_ULONG>(value.size()), applySizeRule);
}

void CAttribute::setValue(const std::wstring& value)
{
    std::string utf8 =
        Tavi::CIconv::ConvertFromWString(Tavi::CIconv::GetWideCharset(), Tavi::CIconv::m_strUTF8, value);
    setValue(utf8.data(), static_cast<CK_ULONG>(utf8.size()), false);
}

const wchar_t* CAttribute::getTypeName(CK_ATTRIBUTE_TYPE type, bool nullIfUnknown)
{
    for (const auto& row : kTypeNames)
        if (row.type == type)
            return row.name;
    WarnLog(Tavi::FormatString(L"Unprocessed CKA code 0x%08lx", static_cast<unsigned long>(type)));
    return nullIfUnknown ? nullptr : L"<description for CKA is absent>";
}

CAttributes::CAttributes(const CK_ATTRIBUTE* items, CK_ULONG count)
{
    for (CK_ULONG i = 0; items && i < count; ++i)
        emplace_back(items[i].type, items[i].pValue, items[i].ulValueLen, true);
}

CAttributes::CAttributes(size_t count, const CAttribute& attribute) : std::vector<CAttribute>(count, attribute) {}

CAttributes& CAttributes::add(CK_ATTRIBUTE_TYPE type)
{
    emplace_back(type);
    return *this;
}

CAttributes& CAttributes::addBool(CK_ATTRIBUTE_TYPE type, CK_BBOOL value)
{
    emplace_back(type, value, true);
    return *this;
}

CAttributes& CAttributes::addBlob(CK_ATTRIBUTE_TYPE type, const Tavi::CBlob& value)
{
    emplace_back(type, value, true);
    return *this;
}

CAttributes& CAttributes::addBytes(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length)
{
    emplace_back(type, data, length, true);
    return *this;
}

CAttributes& CAttributes::addString(CK_ATTRIBUTE_TYPE type, const std::string& value)
{
    emplace_back(type, value, true);
    return *this;
}

CAttributes& CAttributes::addULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    emplace_back(type, &value, static_cast<CK_ULONG>(sizeof(value)), true);
    return *this;
}

CK_ATTRIBUTE* CAttributes::buildTemplate(Tavi::CBlob& buffer) const
{
    buffer.assign(size() * sizeof(CK_ATTRIBUTE), 0);
    if (empty())
        return nullptr;
    auto* entries = reinterpret_cast<CK_ATTRIBUTE*>(buffer.data());
    for (size_t i = 0; i < size(); ++i) {
        const Tavi::CBlob& value = (*this)[i].getValue();
        entries[i].type = (*this)[i].getType();
        // Modules take the value pointer as non-const; a template is only read by them.
        entries[i].pValue = value.empty() ? nullptr : const_cast<unsigned char*>(value.data());
        entries[i].ulValueLen = static_cast<CK_ULONG>(value.size());
    }
    return entries;
}

} // namespace QuorPKCS11
