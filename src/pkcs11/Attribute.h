// CAttribute: one PKCS#11 attribute (a type and its value bytes); CAttributes: an ordered list of
// them that lays itself out as the CK_ATTRIBUTE template a module expects.
//
// The only typing applied is the size rule: attributes whose PKCS#11 type is CK_ULONG take
// sizeof(CK_ULONG) bytes (8 here), those of type CK_BBOOL one byte. A shorter value is filled up
// with zero bytes (one byte 1 for CKA_CLASS becomes the native CK_ULONG 1), a longer one raises
// 1462 (ERROR_INCORRECT_SIZE, kind 2). Texts are stored as UTF-8 without terminator.
#pragma once

#include "core/base/tavi_blob.h"
#include "pkcs11/Pkcs11.h"

#include <string>
#include <vector>

namespace QuorPKCS11 {

class CAttribute {
public:
    explicit CAttribute(CK_ATTRIBUTE_TYPE type);
    CAttribute(CK_ATTRIBUTE_TYPE type, CK_BBOOL value, bool applySizeRule);
    CAttribute(CK_ATTRIBUTE_TYPE type, const Tavi::CBlob& value, bool applySizeRule);
    CAttribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length, bool applySizeRule);
    CAttribute(CK_ATTRIBUTE_TYPE type, const std::string& value, bool applySizeRule);
    // The text in UTF-8, without the size rule.
    CAttribute(CK_ATTRIBUTE_TYPE type, const std::wstring& value);
    CAttribute(const CAttribute&) = default;
    CAttribute& operator=(const CAttribute&) = default;
    virtual ~CAttribute() = default;

    CK_ATTRIBUTE_TYPE getType() const { return m_type; }
    void setType(CK_ATTRIBUTE_TYPE type) { m_type = type; }
    Tavi::CBlob& getValue() { return m_value; }
    const Tavi::CBlob& getValue() const { return m_value; }
    void getValue(Tavi::CBlob& out) const { out = m_value; }
    // The value read as UTF-8.
    void getString(std::wstring& out) const;
    // The value read as a native CK_ULONG (0 when it is empty or of another size).
    CK_ULONG getULong() const;

    void setValue(const void* data, CK_ULONG length, bool applySizeRule);
    void setValue(CK_BBOOL value, bool applySizeRule) { setValue(&value, 1, applySizeRule); }
    void setValue(const Tavi::CBlob& value, bool applySizeRule);
    void setValue(const std::string& value, bool applySizeRule);
    void setValue(const std::wstring& value);

    // The name of an attribute type ("CKA_ID"); an unknown type logs a warning and gives null
    // when nullIfUnknown, else "<description for CKA is absent>".
    static const wchar_t* getTypeName(CK_ATTRIBUTE_TYPE type, bool nullIfUnknown);
    // The size the size rule gives a type: sizeof(CK_ULONG), 1, or 0 for any length.
    static size_t getExpectedSize(CK_ATTRIBUTE_TYPE type);
    // True for the attributes of type CK_BBOOL.
    static bool isBoolType(CK_ATTRIBUTE_TYPE type);

private:
    CK_ATTRIBUTE_TYPE m_type;
    Tavi::CBlob m_value;
};

class CAttributes : public std::vector<CAttribute> {
public:
    CAttributes() = default;
    // One attribute per item (type, value, length), with the size rule on.
    CAttributes(const CK_ATTRIBUTE* items, CK_ULONG count);
    CAttributes(size_t count, const CAttribute& attribute);
    CAttributes(const CAttributes&) = default;
    CAttributes& operator=(const CAttributes&) = default;
    virtual ~CAttributes() = default;

    CAttributes& add(CK_ATTRIBUTE_TYPE type);
    CAttributes& addBool(CK_ATTRIBUTE_TYPE type, CK_BBOOL value);
    CAttributes& addBlob(CK_ATTRIBUTE_TYPE type, const Tavi::CBlob& value);
    CAttributes& addBytes(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
    CAttributes& addString(CK_ATTRIBUTE_TYPE type, const std::string& value);
    // A CK_ULONG value (class, key type, mechanism) in its native size.
    CAttributes& addULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);

    // Lays the list out in buffer as CK_ATTRIBUTE entries pointing into the attributes' own
    // values; valid while both the list and the buffer stay unchanged. Null for an empty list.
    CK_ATTRIBUTE* buildTemplate(Tavi::CBlob& buffer) const;
};

} // namespace QuorPKCS11
