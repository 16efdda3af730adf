// CObject: one token object as seen through a session (a handle and a share of the session).
#pragma once

#include "core/base/tavi_blob.h"
#include "pkcs11/Attribute.h"
#include "pkcs11/Session.h"

#include <string>

namespace QuorPKCS11 {

class CObject {
public:
    explicit CObject(const CSession* session = nullptr, CK_OBJECT_HANDLE handle = 0);
    CObject(const CObject& other) = default;
    CObject& operator=(const CObject& other) = default;
    virtual ~CObject() = default;

    void Set(const CSession* session, CK_OBJECT_HANDLE handle);
    CK_OBJECT_HANDLE GetHandle() const { return m_hObject; }
    const CSession& GetSession() const { return m_session; }

    void Destroy();
    CObject Copy(const CAttributes& tmpl);
    CK_ULONG GetSize() const;
    // Reads the attribute of attribute's type into it. Without mustExist, a type the object
    // lacks or keeps secret gives false; every other failure is raised (128).
    bool GetAttributeValue(CAttribute& attribute, bool mustExist) const;
    CAttribute GetAttribute(CK_ATTRIBUTE_TYPE type) const;
    void SetAttributes(const CAttributes& attributes);
    void SetAttribute(const CAttribute& attribute);
    // CKA_ID as lower-case hexadecimal text; false (id unchanged) when it cannot be read.
    bool GetId(std::wstring& id) const;
    // CKA_LABEL as text; false (label unchanged) when it cannot be read.
    bool GetLabel(std::wstring& label) const;
    bool GetValue(Tavi::CBlob& value) const;

    static const wchar_t* GetClassName(CK_OBJECT_CLASS cls, bool nullIfUnknown);
    static const wchar_t* GetKeyTypeName(CK_KEY_TYPE type, bool nullIfUnknown);

private:
    // The attribute read with mustExist; any failure (logged where it happened) gives false.
    bool ReadOrFalse(CAttribute& attribute) const;

    CK_OBJECT_HANDLE m_hObject = 0;
    CSession m_session;
};

} // namespace QuorPKCS11
