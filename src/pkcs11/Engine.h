// CEngine: the token engine's front that callers hold; copies share one loaded module.
#pragma once

#include "pkcs11/EngineImpl.h"

#include <string>
#include <vector>

namespace QuorPKCS11 {

class CSlot;

class CEngine {
public:
    // Holds no module with -1; any other token type is loaded (0: the first module of the table
    // that loads), from directory when one is given.
    explicit CEngine(int tokenType = -1, const wchar_t* directory = nullptr);
    CEngine(const CEngine& other);
    CEngine& operator=(const CEngine& other);
    virtual ~CEngine();

    void Load(int tokenType, const wchar_t* directory) { m_impl.Load(tokenType, directory); }
    void Open(const std::wstring& path) { m_impl.Open(path); }
    bool IsLoaded() const { return m_impl.IsLoaded(); }
    void GetInfo(CK_INFO* info) const { m_impl.GetInfo(info); }
    CK_FUNCTION_LIST_PTR GetFunctionList(bool mustExist) const { return m_impl.GetFunctionList(mustExist); }
    void* GetModuleHandle() const { return m_impl.GetModuleHandle(); }
    void SetCachedPin(std::wstring pin) { m_impl.SetCachedPin(std::move(pin)); }
    std::wstring GetCachedPin() const { return m_impl.GetCachedPin(); }
    void SetCachedPinLabel(std::wstring label) { m_impl.SetCachedPinLabel(std::move(label)); }
    std::wstring GetCachedPinLabel() const { return m_impl.GetCachedPinLabel(); }
    const CEngineImpl& GetImpl() const { return m_impl; }

    // Fills slots with the module's slots (only those holding a token when tokenPresent),
    // replacing the list's content unless append. When the number of slots grows between asking
    // for it and reading them (CKR_BUFFER_TOO_SMALL), the list is read again, a few times at most.
    void GetSlotList(std::vector<CSlot>& slots, bool tokenPresent, bool append) const;

private:
    CEngineImpl m_impl;
};

} // namespace QuorPKCS11
