// CSession: one open PKCS#11 session of a token; copies (and the objects found on it) share the
// session, which is closed when the last of them goes. CPinRequest and PinCallback: what a PIN
// prompt is given and how it is called.
#pragma once

#include "core/base/tavi_blob.h"
#include "pkcs11/Attribute.h"
#include "pkcs11/Slot.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace QuorPKCS11 {

class CObject;

class CPinRequest {
public:
    CPinRequest(int slotIndex = -1, int keyLookup = -1) : m_nSlotIndex(slotIndex), m_nKeyLookup(keyLookup) {}
    CPinRequest(const std::wstring& keyId, const std::wstring& keyLabel, int slotIndex, int keyLookup)
    {
        Set(keyId, keyLabel, slotIndex, keyLookup);
    }
    virtual ~CPinRequest() = default;
    CPinRequest(const CPinRequest&) = default;
    CPinRequest& operator=(const CPinRequest&) = default;

    CPinRequest& Set(const std::wstring& keyId, const std::wstring& keyLabel, int slotIndex, int keyLookup);
    int GetSlotIndex() const { return m_nSlotIndex; }
    CPinRequest& SetSlotIndex(int index)
    {
        m_nSlotIndex = index;
        return *this;
    }
    int GetKeyLookup() const { return m_nKeyLookup; }
    CPinRequest& SetKeyLookup(int lookup)
    {
        m_nKeyLookup = lookup;
        return *this;
    }
    std::wstring& GetKeyId() { return m_strKeyId; }
    std::wstring& GetKeyLabel() { return m_strKeyLabel; }
    CPinRequest& SetKeyId(const std::wstring& id)
    {
        m_strKeyId = id;
        return *this;
    }
    CPinRequest& SetKeyLabel(const std::wstring& label)
    {
        m_strKeyLabel = label;
        return *this;
    }

private:
    int m_nSlotIndex = -1;
    int m_nKeyLookup = -1;
    std::wstring m_strKeyId;
    std::wstring m_strKeyLabel;
};

// A PIN prompt: offered the slots, it lets the user choose one (written into the request's slot
// index), and returns the PIN; refusal and cancellation are raised as errors.
using PinCallback = std::function<std::wstring(std::vector<CSlot>& slots, CPinRequest* request,
                                               CK_USER_TYPE userType, void* context)>;

class CSession {
public:
    class CCommonData {
    public:
        CCommonData(CK_SESSION_HANDLE handle, const CEngineImpl& module) : m_hSession(handle), m_module(&module) {}
        CCommonData(const CCommonData&) = delete;
        CCommonData& operator=(const CCommonData&) = delete;
        virtual ~CCommonData() = default;

        std::atomic<int> m_nCount{1};
        CK_SESSION_HANDLE m_hSession;
        CEngineImpl m_module;
    };

    // With a slot, a session on it with the given handle; with none (and handle 0), empty.
    explicit CSession(const CSlot* slot = nullptr, CK_SESSION_HANDLE handle = 0);
    CSession(const CSession& other);
    CSession& operator=(const CSession& other);
    virtual ~CSession();
    void Release();

    bool IsOpen() const { return m_pData != nullptr; }
    CK_SESSION_HANDLE GetHandle() const { return m_pData ? m_pData->m_hSession : 0; }
    // The module's function list (106 without one) and the session handle (5023 for an empty
    // session): for callers that make PKCS#11 calls of their own on the session.
    CK_FUNCTION_LIST_PTR GetFunctionList() const;

    // PINs are handed to the module as UTF-8 and wiped after use; an empty PIN goes as null.
    void Login(CK_USER_TYPE userType, const std::wstring& pin);
    // Asks the callback (the registered default prompt when none) for the PIN, then logs in.
    void Login(CK_USER_TYPE userType, const PinCallback& callback, void* parameter);
    void Logout();
    void InitPIN(const std::wstring& pin);
    void SetPIN(const std::wstring& oldPin, const std::wstring& newPin);

    const CSlot& GetSlot(bool mustHaveModule) const;
    void GetSessionInfo(CK_SESSION_INFO* info) const;

    CObject CreateObject(const CAttributes& tmpl);
    // The objects matching tmpl (an empty one matches all), read 10 handles at a time; returns
    // the number this search found. C_FindObjectsFinal is sent also after a failure.
    size_t FindObjects(std::vector<CObject>& out, const CAttributes& tmpl, bool append);
    std::vector<CObject> FindObjects(const CAttributes& tmpl);
    std::vector<CObject> FindObjects();
    // Class -1 means any class; id is hexadecimal text, label plain text, null when not given.
    size_t FindObjects(std::vector<CObject>& out, long cls, const std::wstring* id, const std::wstring* label,
                       const CAttributes* tmpl, bool append);
    std::vector<CObject> FindObjects(long cls, const std::wstring* id, const std::wstring* label,
                                     const CAttributes* tmpl);
    // Class -1 means public, private and secret keys, in that order.
    std::vector<CObject> FindKeys(long cls, const std::wstring* id, const std::wstring* label,
                                  const CAttributes* tmpl);
    std::vector<CObject> FindCertificates(const std::wstring* id, const std::wstring* label,
                                          const CAttributes* tmpl);
    // expected (size_t)-1 means any number; another number must match or nothing is destroyed.
    void DestroyObjects(const CAttributes& tmpl, size_t expected);
    // Stores a DER certificate. With replace, the certificates of the same key are destroyed
    // first: matched by CKA_ID, else by the label; without either nothing is destroyed (a match
    // by class or by the caller's template would take other keys' certificates).
    void WriteCertificate(const Tavi::CBlob& certificate, const std::wstring* id, const std::wstring* label,
                          const CAttributes* tmpl, bool replace);

    void GenerateKeyPair(CObject& publicKey, CObject& privateKey, CK_MECHANISM_TYPE mechanism,
                         const CAttributes& publicTemplate, const CAttributes& privateTemplate);
    // A GOST R 34.10 key pair on the token (mechanism CKM_GOSTR3410_KEY_PAIR_GEN only), both keys
    // with the label and one fresh 8-byte CKA_ID.
    void GenerateKeyPair(CObject& publicKey, CObject& privateKey, CK_MECHANISM_TYPE mechanism,
                         const std::wstring& label, const CAttributes* publicTemplate,
                         const CAttributes* privateTemplate);

private:
    CK_SESSION_HANDLE RequireHandle() const;
    static CAttributes SearchTemplate(long cls, const std::wstring* id, const std::wstring* label,
                                      const CAttributes* tmpl);

    CCommonData* m_pData = nullptr;
    CSlot m_slot;
};

} // namespace QuorPKCS11
