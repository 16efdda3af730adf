// CEngineImpl: a holder of one loaded PKCS#11 module, shared by every engine, slot and session
// that names the same module file.
//
// Modules are loaded with dlopen(RTLD_NOW | RTLD_LOCAL) and initialised once with
// CKF_OS_LOCKING_OK (they may be called from several threads). The module record of a module key
// (the path from its last '/' on, or a bare name itself) is counted once per holder; the last
// holder to let go finalises the module (unless another part of the process had initialised it
// first) and unloads it. The module map and the counts are guarded by one process-wide mutex.
//
// The token type -> module table is a setting (user settings with policies, sub-key
// "PKCS11\Modules", a string value per token type) over Linux defaults; a module named without a
// folder is looked up first in the folder that CDllDirectoryHelper records, then by dlopen's own
// search.
#pragma once

#include "pkcs11/Pkcs11.h"

#include <map>
#include <string>

namespace QuorPKCS11 {

class CEngineImpl {
public:
    class CCommonData {
    public:
        CCommonData() = default;
        CCommonData(const CCommonData&) = delete;
        CCommonData& operator=(const CCommonData&) = delete;
        virtual ~CCommonData(); // unloads the module; the cached PIN is wiped

        int m_nCount = 0;
        std::wstring m_strKey;
        std::wstring m_strCachedPin;
        std::wstring m_strCachedPinLabel;
        void* m_hModule = nullptr;
        CK_FUNCTION_LIST_PTR m_pFunctionList = nullptr;
        bool m_bInitialisedHere = false; // C_Initialize answered CKR_OK, not ALREADY_INITIALIZED
    };

    // Holds nothing; with a type other than -1, Load(type, no directory).
    explicit CEngineImpl(int tokenType = -1);
    explicit CEngineImpl(const CEngineImpl* other);
    CEngineImpl(const CEngineImpl& other);
    CEngineImpl& operator=(const CEngineImpl& other);
    virtual ~CEngineImpl();

    void Assign(const CEngineImpl& other);
    void Share(const CEngineImpl* other);
    void Release();
    bool IsLoaded() const { return m_pData != nullptr; }

    void Load(int tokenType, const wchar_t* directory);
    void Open(const std::wstring& path);

    // The module's function list; 106 when no module is held (or, with mustExist, it has none).
    CK_FUNCTION_LIST_PTR GetFunctionList(bool mustExist) const;
    // The dlopen handle of the held module (null when none): kept reachable so that other users
    // in the process (an OpenSSL ENGINE over the same module) reuse it without a second
    // C_Initialize.
    void* GetModuleHandle() const;
    void GetInfo(CK_INFO* info) const;

    void SetCachedPin(std::wstring pin);
    void SetCachedPinLabel(std::wstring label);
    std::wstring GetCachedPin() const;
    std::wstring GetCachedPinLabel() const;

    static std::wstring GetModuleName(int tokenType);
    static std::wstring GetModuleKey(const std::wstring& path);
    static void LoadModule(CCommonData* record, const std::wstring& path);
    static void LoadModuleByType(CCommonData* record, int tokenType);

    // The token type -> module file table (defaults with the settings on top), ordered by type.
    static std::map<int, std::wstring> GetModuleTable();
    // The number of holders of the record registered under a key (0 when none): for diagnostics.
    static int GetModuleUseCount(const std::wstring& key);

private:
    CCommonData* m_pData = nullptr;
};

} // namespace QuorPKCS11
