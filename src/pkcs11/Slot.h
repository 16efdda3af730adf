// CSlot: one slot of a loaded module (its id and a share of the module); CSlotInfo and
// CTokenInfo: the slot and token information with the blank-padded texts trimmed.
#pragma once

#include "pkcs11/EngineImpl.h"

#include <string>

namespace QuorPKCS11 {

class CSession;

class CSlotInfo {
public:
    CSlotInfo() = default;
    virtual ~CSlotInfo() = default;
    CSlotInfo(const CSlotInfo&) = default;
    CSlotInfo& operator=(const CSlotInfo&) = default;

    void Clear();
    void Set(const CK_SLOT_INFO* info);

    std::wstring slotDescription;
    std::wstring manufacturerID;
    CK_FLAGS flags = 0;
    unsigned short hardwareVersion = 0;
    unsigned short firmwareVersion = 0;
};

class CTokenInfo {
public:
    CTokenInfo() = default;
    virtual ~CTokenInfo() = default;
    CTokenInfo(const CTokenInfo&) = default;
    CTokenInfo& operator=(const CTokenInfo&) = default;

    void Clear();
    // Texts of the manufacturers that keep them in a legacy code page are decoded with the
    // legacy charset setting (CP1251 by default); all others as UTF-8.
    void Set(const CK_TOKEN_INFO* info);
    // The token's identity (text 228) after the warnings (229 to 235) its PIN flags call for;
    // userType -1 when not given.
    std::wstring GetDescription(int userType) const;

    std::wstring label;
    std::wstring manufacturerID;
    std::wstring model;
    std::wstring serialNumber;
    CK_FLAGS flags = 0;
    CK_ULONG ulMaxSessionCount = 0;
    CK_ULONG ulSessionCount = 0;
    CK_ULONG ulMaxRwSessionCount = 0;
    CK_ULONG ulRwSessionCount = 0;
    CK_ULONG ulMaxPinLen = 0;
    CK_ULONG ulMinPinLen = 0;
    CK_ULONG ulTotalPublicMemory = 0;
    CK_ULONG ulFreePublicMemory = 0;
    CK_ULONG ulTotalPrivateMemory = 0;
    CK_ULONG ulFreePrivateMemory = 0;
    unsigned short hardwareVersion = 0;
    unsigned short firmwareVersion = 0;
    std::wstring utcTime;
};

class CSlot {
public:
    CSlot() : CSlot(nullptr, static_cast<CK_SLOT_ID>(-1)) {}
    CSlot(const CEngineImpl* engine, CK_SLOT_ID id);
    CSlot(const CSlot& other);
    CSlot& operator=(const CSlot& other);
    virtual ~CSlot();

    CK_SLOT_ID GetId() const { return m_id; }
    bool IsLoaded() const { return m_module.IsLoaded(); }
    const CEngineImpl& GetModule() const { return m_module; }

    void GetSlotInfo(CSlotInfo* info) const;
    void GetTokenInfo(CTokenInfo* info) const;
    bool IsTokenPresent() const;
    std::wstring GetTokenLabel() const;
    std::wstring GetTokenSerialNumber() const;
    CK_ULONG GetTokenFreeMemory(bool privateMemory) const;
    // A label longer than the 32-byte field is refused (1462 inside 111).
    void InitToken(const std::string& pin, const std::string& label) const;
    // C_OpenSession (flags, application) on this slot.
    CSession OpenSession(CK_FLAGS flags, CK_VOID_PTR application) const;

private:
    CK_SLOT_ID m_id;
    CEngineImpl m_module;
};

} // namespace QuorPKCS11
