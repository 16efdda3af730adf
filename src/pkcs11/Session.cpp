#include "pkcs11/Session.h"

#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils.h"
#include "pkcs11/Errors.h"
#include "pkcs11/Object.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/SecureText.h"
#include "pkcs11/Utils.h"
#include "platform/win/winerror.h"

#include <cstring>

TAVI_SOURCE_FILE("Session")

namespace QuorPKCS11 {

namespace {

constexpr CK_ULONG kFindBatch = 10;

// The hexadecimal text of a key id as bytes.
Tavi::CBlob DecodeId(const std::wstring& id)
{
    Tavi::CBlob bytes;
    bytes.FromHex(Tavi::ToAnsi(id));
    return bytes;
}

CK_UTF8CHAR_PTR PinPointer(CWipedUtf8& pin)
{
    return pin.get().empty() ? nullptr : reinterpret_cast<CK_UTF8CHAR_PTR>(pin.get().data());
}

// Ends an object search whatever happened in it, so the session is free for the next one.
class CFindGuard {
public:
    CFindGuard(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE handle) : m_list(list), m_handle(handle) {}
    ~CFindGuard()
    {
        if (m_list)
            m_list->C_FindObjectsFinal(m_handle);
    }
    CFindGuard(const CFindGuard&) = delete;
    CFindGuard& operator=(const CFindGuard&) = delete;
    // The final call of a search that went well: its result is checked.
    CK_RV Finish()
    {
        CK_FUNCTION_LIST_PTR list = m_list;
        m_list = nullptr;
        return list->C_FindObjectsFinal(m_handle);
    }

private:
    CK_FUNCTION_LIST_PTR m_list;
    CK_SESSION_HANDLE m_handle;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CPinRequest

CPinRequest& CPinRequest::Set(const std::wstring& keyId, const std::wstring& keyLabel, int slotIndex, int keyLookup)
{
    m_strKeyId = keyId;
    m_strKeyLabel = keyLabel;
    m_nSlotIndex = slotIndex;
    m_nKeyLookup = keyLookup;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Construction and sharing

CSession::CSession(const CSlot* slot, CK_SESSION_HANDLE handle)
{
    if (slot) {
        m_pData = new CCommonData(handle, slot->GetModule());
        m_slot = *slot;
    }
}

CSession::CSession(const CSession& other) : m_slot()
{
    if (other.m_pData) {
        ++other.m_pData->m_nCount;
        m_pData = other.m_pData;
        m_slot = other.m_slot;
    }
}

CSession& CSession::operator=(const CSession& other)
{
    if (this == &other || m_pData == other.m_pData)
        return *this;
    Release();
    if (other.m_pData) {
        ++other.m_pData->m_nCount;
        m_pData = other.m_pData;
        m_slot = other.m_slot;
    }
    return *this;
}

CSession::~CSession() { Release(); }

void CSession::Release()
{
    CCommonData* data = m_pData;
    if (!data)
        return;
    m_pData = nullptr;
    P11_TRY { m_slot = CSlot(); }
    P11_CATCH_LOG
    if (--data->m_nCount >= 1)
        return;
    CK_RV rv = CKR_OK;
    P11_TRY
    {
        CK_FUNCTION_LIST_PTR list = data->m_module.GetFunctionList(true);
        rv = list->C_CloseSession(data->m_hSession);
    }
    P11_CATCH_LOG
    delete data;
    if (rv != CKR_OK && rv != CKR_SESSION_CLOSED) {
        Tavi::CExceptionImplEx<CSession> e(s_szTaviSourceFile, __LINE__, CkRvSpec(rv));
        detail::LogOnly(s_szTaviSourceFile, __LINE__, &e);
    }
}

CK_SESSION_HANDLE CSession::RequireHandle() const
{
    if (!m_pData)
        P11_THROW(CSession, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_INVALID_STATE), 2));
    return m_pData->m_hSession;
}

CK_FUNCTION_LIST_PTR CSession::GetFunctionList() const
{
    RequireHandle();
    return m_pData->m_module.GetFunctionList(true);
}

// ---------------------------------------------------------------------------------------------
// Login and PINs

void CSession::Login(CK_USER_TYPE userType, const std::wstring& pin)
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        CWipedUtf8 utf8;
        CUtils::PinToUtf8(pin, utf8.get());
        CK_RV rv = GetFunctionList()->C_Login(handle, userType, PinPointer(utf8),
                                              static_cast<CK_ULONG>(utf8.get().size()));
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
            P11_THROW(CSession, CkRvSpec(rv));
    }
    P11_CATCH(CSession, 117)
}

void CSession::Login(CK_USER_TYPE userType, const PinCallback& callback, void* parameter)
{
    CWipedPin pin;
    P11_TRY
    {
        RequireHandle();
        GetFunctionList();
        std::vector<CSlot> slots{m_slot};
        CPinRequest request(0, -1);
        PinCallback prompt = callback;
        if (!prompt) {
            prompt = GetDefaultPinCallback();
            parameter = nullptr;
        }
        pin.get() = prompt(slots, &request, userType, parameter);
    }
    P11_CATCH(CSession, 117)
    Login(userType, pin.get());
}

void CSession::Logout()
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        CK_RV rv = GetFunctionList()->C_Logout(handle);
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
    }
    P11_CATCH(CSession, 125)
}

void CSession::InitPIN(const std::wstring& pin)
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        CWipedUtf8 utf8;
        CUtils::PinToUtf8(pin, utf8.get());
        CK_RV rv = GetFunctionList()->C_InitPIN(handle, PinPointer(utf8), static_cast<CK_ULONG>(utf8.get().size()));
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
    }
    P11_CATCH(CSession, 121)
}

void CSession::SetPIN(const std::wstring& oldPin, const std::wstring& newPin)
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        CWipedUtf8 oldUtf8, newUtf8;
        CUtils::PinToUtf8(oldPin, oldUtf8.get());
        CUtils::PinToUtf8(newPin, newUtf8.get());
        CK_RV rv = GetFunctionList()->C_SetPIN(handle, PinPointer(oldUtf8), static_cast<CK_ULONG>(oldUtf8.get().size()),
                                               PinPointer(newUtf8), static_cast<CK_ULONG>(newUtf8.get().size()));
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
    }
    P11_CATCH(CSession, 122)
}

// ---------------------------------------------------------------------------------------------
// Information

const CSlot& CSession::GetSlot(bool mustHaveModule) const
{
    if (mustHaveModule && !m_slot.IsLoaded())
        P11_THROW(CSession, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_INVALID_STATE), 2));
    return m_slot;
}

void CSession::GetSessionInfo(CK_SESSION_INFO* info) const
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        CK_RV rv = GetFunctionList()->C_GetSessionInfo(handle, info);
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
    }
    P11_CATCH(CSession, 123)
}

// ---------------------------------------------------------------------------------------------
// Objects

CObject CSession::CreateObject(const CAttributes& tmpl)
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        Tavi::CBlob buffer;
        CK_ATTRIBUTE* entries = tmpl.buildTemplate(buffer);
        CK_OBJECT_HANDLE object = 0;
        CK_RV rv = GetFunctionList()->C_CreateObject(handle, entries, static_cast<CK_ULONG>(tmpl.size()), &object);
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
        return CObject(this, object);
    }
    P11_CATCH(CSession, 131)
}

size_t CSession::FindObjects(std::vector<CObject>& out, const CAttributes& tmpl, bool append)
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        CK_FUNCTION_LIST_PTR list = GetFunctionList();
        Tavi::CBlob buffer;
        CK_ATTRIBUTE* entries = tmpl.buildTemplate(buffer);
        CK_RV rv = list->C_FindObjectsInit(handle, entries, static_cast<CK_ULONG>(tmpl.size()));
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
        CFindGuard guard(list, handle);
        if (!append)
            out.clear();
        size_t total = 0;
        CK_OBJECT_HANDLE found[kFindBatch];
        for (;;) {
            CK_ULONG n = 0;
            rv = list->C_FindObjects(handle, found, kFindBatch, &n);
            if (rv != CKR_OK)
                P11_THROW(CSession, CkRvSpec(rv));
            if (n == 0)
                break;
            n = std::min(n, kFindBatch);
            for (CK_ULONG i = 0; i < n; ++i)
                out.emplace_back(this, found[i]);
            total += n;
        }
        rv = guard.Finish();
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
        return total;
    }
    P11_CATCH(CSession, 127)
}

std::vector<CObject> CSession::FindObjects(const CAttributes& tmpl)
{
    std::vector<CObject> out;
    FindObjects(out, tmpl, false);
    return out;
}

std::vector<CObject> CSession::FindObjects() { return FindObjects(CAttributes()); }

CAttributes CSession::SearchTemplate(long cls, const std::wstring* id, const std::wstring* label,
                                     const CAttributes* tmpl)
{
    CAttributes result = tmpl ? *tmpl : CAttributes();
    if (cls == -1 && !id && !label)
        return result;
    if (cls != -1)
        result.addULong(CKA_CLASS, static_cast<CK_ULONG>(cls));
    if (id)
        result.addBlob(CKA_ID, DecodeId(*id));
    if (label)
        result.emplace_back(CKA_LABEL, *label);
    return result;
}

size_t CSession::FindObjects(std::vector<CObject>& out, long cls, const std::wstring* id, const std::wstring* label,
                             const CAttributes* tmpl, bool append)
{
    CAttributes search;
    P11_TRY { search = SearchTemplate(cls, id, label, tmpl); }
    P11_CATCH(CSession, 127)
    return FindObjects(out, search, append);
}

std::vector<CObject> CSession::FindObjects(long cls, const std::wstring* id, const std::wstring* label,
                                           const CAttributes* tmpl)
{
    std::vector<CObject> out;
    FindObjects(out, cls, id, label, tmpl, false);
    return out;
}

std::vector<CObject> CSession::FindKeys(long cls, const std::wstring* id, const std::wstring* label,
                                        const CAttributes* tmpl)
{
    P11_TRY
    {
        std::vector<long> classes;
        if (cls == -1)
            classes = {static_cast<long>(CKO_PUBLIC_KEY), static_cast<long>(CKO_PRIVATE_KEY),
                       static_cast<long>(CKO_SECRET_KEY)};
        else
            classes = {cls};
        std::vector<CObject> out;
        for (size_t i = 0; i < classes.size(); ++i)
            FindObjects(out, classes[i], id, label, tmpl, i != 0);
        return out;
    }
    P11_CATCH(CSession, 236)
}

std::vector<CObject> CSession::FindCertificates(const std::wstring* id, const std::wstring* label,
                                                const CAttributes* tmpl)
{
    return FindObjects(static_cast<long>(CKO_CERTIFICATE), id, label, tmpl);
}

void CSession::DestroyObjects(const CAttributes& tmpl, size_t expected)
{
    std::vector<CObject> list = FindObjects(tmpl);
    if (expected != static_cast<size_t>(-1) && expected != list.size())
        P11_THROW(CSession, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_INCORRECT_SIZE), 2));
    for (CObject& object : list)
        object.Destroy();
}

void CSession::WriteCertificate(const Tavi::CBlob& certificate, const std::wstring* id, const std::wstring* label,
                                const CAttributes* tmpl, bool replace)
{
    Tavi::CBlob decodedId;
    if (id)
        decodedId = DecodeId(*id);
    if (replace) {
        // Only the certificates of this key go: matched by id, else by label. The caller's
        // template (certificate type, subject) or the class alone would match the certificates
        // of other keys too, so without an id or a label nothing is replaced.
        CAttributes match;
        if (!decodedId.empty())
            match.addBlob(CKA_ID, decodedId);
        else if (label && !label->empty())
            match.emplace_back(CKA_LABEL, *label);
        if (!match.empty()) {
            match.addULong(CKA_CLASS, CKO_CERTIFICATE);
            DestroyObjects(match, static_cast<size_t>(-1));
        }
    }
    CAttributes object = tmpl ? *tmpl : CAttributes();
    if (id)
        object.addBlob(CKA_ID, decodedId);
    if (label)
        object.emplace_back(CKA_LABEL, *label);
    object.addULong(CKA_CLASS, CKO_CERTIFICATE);
    object.addBool(CKA_TOKEN, CK_TRUE);
    object.emplace_back(CKA_VALUE, certificate, false);
    CreateObject(object);
}

// ---------------------------------------------------------------------------------------------
// Key generation

void CSession::GenerateKeyPair(CObject& publicKey, CObject& privateKey, CK_MECHANISM_TYPE mechanism,
                               const CAttributes& publicTemplate, const CAttributes& privateTemplate)
{
    P11_TRY
    {
        CK_SESSION_HANDLE handle = RequireHandle();
        CK_MECHANISM mech{mechanism, nullptr, 0};
        Tavi::CBlob publicBuffer, privateBuffer;
        CK_ATTRIBUTE* pub = publicTemplate.buildTemplate(publicBuffer);
        CK_ATTRIBUTE* priv = privateTemplate.buildTemplate(privateBuffer);
        CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
        CK_RV rv = GetFunctionList()->C_GenerateKeyPair(handle, &mech, pub, static_cast<CK_ULONG>(publicTemplate.size()),
                                                        priv, static_cast<CK_ULONG>(privateTemplate.size()), &hPublic,
                                                        &hPrivate);
        if (rv != CKR_OK)
            P11_THROW(CSession, CkRvSpec(rv));
        publicKey.Set(this, hPublic);
        privateKey.Set(this, hPrivate);
    }
    P11_CATCH(CSession, 139)
}

void CSession::GenerateKeyPair(CObject& publicKey, CObject& privateKey, CK_MECHANISM_TYPE mechanism,
                               const std::wstring& label, const CAttributes* publicTemplate,
                               const CAttributes* privateTemplate)
{
    CAttributes pub, priv;
    P11_TRY
    {
        pub = publicTemplate ? *publicTemplate : CAttributes();
        priv = privateTemplate ? *privateTemplate : CAttributes();
        pub.addULong(CKA_CLASS, CKO_PUBLIC_KEY);
        priv.addULong(CKA_CLASS, CKO_PRIVATE_KEY);
        pub.addULong(CKA_KEY_TYPE, CKK_GOSTR3410);
        priv.addULong(CKA_KEY_TYPE, CKK_GOSTR3410);
        pub.addBool(CKA_TOKEN, CK_TRUE);
        priv.addBool(CKA_TOKEN, CK_TRUE);
        if (mechanism != CKM_GOSTR3410_KEY_PAIR_GEN) {
            Tavi::LogString(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_ERROR,
                            Tavi::FormatString(L"Mechanism 0x%8lx not implemented yet!",
                                               static_cast<unsigned long>(mechanism)));
            P11_THROW(CSession, CPkcs11ErrorIdSpec(static_cast<int>(E_NOTIMPL), 2));
        }
        pub.addBytes(CKA_GOSTR3410_PARAMS, kGostCryptoProAParams, sizeof(kGostCryptoProAParams));
        priv.addBytes(CKA_GOSTR3410_PARAMS, kGostCryptoProAParams, sizeof(kGostCryptoProAParams));
        pub.emplace_back(CKA_LABEL, label);
        priv.emplace_back(CKA_LABEL, label);
        GUID guid = Tavi::CUtils::CreateGuid();
        unsigned char id[8];
        std::memcpy(id, &guid, sizeof(id));
        pub.addBytes(CKA_ID, id, sizeof(id));
        priv.addBytes(CKA_ID, id, sizeof(id));
    }
    P11_CATCH(CSession, 139)
    GenerateKeyPair(publicKey, privateKey, mechanism, pub, priv);
}

} // namespace QuorPKCS11
