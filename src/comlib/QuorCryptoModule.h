// CQuorCryptoModule: the COM module of libQuorCrypto.so: its object map, lock count, start-up,
// registration and exported server functions (DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer, DllUnregisterServer).
//
// The loader only puts the class objects into the process's class table. The start-up (logging
// set-up, OpenSSL, the module folder, the table of certification-authority kinds) runs once, on
// the module's first use: the first class object, object or registration. A program linked
// against the library is loaded before it has set up its environment (its root folder, its
// settings), so nothing that reads settings or writes files may run in the loader.
#pragma once

#include "comlib/QuorCryptoApi.h"
#include "comlib/QuorCryptoLib.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace log4cplus {
class Logger;
}

// Certification-authority kinds (CA_TYPE) and the string ids of their names.
enum CA_TYPE : LONG {
    CA_TYPE_CMS = 1,
    CA_TYPE_CRYPTO_PRO = 2,
    CA_TYPE_WEB_SERVICE = 4,
};

class QUORCRYPTO_API CQuorCryptoModule : public velmora::com::CComModule {
public:
    static CQuorCryptoModule& Instance();

    // The module's full path and folder (empty when they cannot be read).
    const std::wstring& ModulePath() const { return m_modulePath; }
    const std::wstring& ModuleFolder() const { return m_moduleFolder; }

    // The start-up; runs once, later calls return at once.
    void Start();
    void EnsureStarted() override { Start(); }

    // A string of the module's string table (empty when it has none).
    std::wstring LoadString(UINT id) const;

    // CATypeNames: CA_TYPE to string id; filled at start-up.
    const std::map<LONG, UINT>& CATypeNames() const { return m_caTypeNames; }

    // Work that must run once when the module unloads (never when a thread ends): closing
    // process-wide stores that any thread may still be using.
    void AtUnload(std::function<void()> action);
    // Runs the unload work once; the loader calls it as the module unloads.
    void Unload();

    // The module's objects are created here, holding the lock count up.
    template <class T> HRESULT Create(CComPtr<T>& out) { return CreateObject<T>(out); }

private:
    CQuorCryptoModule();
    void AddClasses();

    std::wstring m_modulePath;
    std::wstring m_moduleFolder;
    std::once_flag m_started;
    std::map<LONG, UINT> m_caTypeNames;
    std::mutex m_unloadMutex;
    std::vector<std::function<void()>> m_unloadActions;
    bool m_unloaded = false;
};

// The module logger "Ormel.QuorCrypto": the tracers and log lines of the library's own code.
log4cplus::Logger& QuorCryptoLogger();

// The COM method frame of the library's classes (the tracer on the module logger):
//     STDMETHODIMP CHashedData::Hash(BSTR data) { QC_METHOD_BEGIN(L"CHashedData::Hash()") … return S_OK; QC_METHOD_END }
#define QC_METHOD_BEGIN(method)                                                                                        \
    return ::Kelu::InvokeComMethod(s_szTaviSourceFile, __LINE__, ::Kelu::DescriptorOf(this), ::QuorCryptoLogger(),    \
                                   method, [&]() -> HRESULT {
#define QC_METHOD_END                                                                                                  \
    });

extern "C" {
QUORCRYPTO_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
QUORCRYPTO_API HRESULT DllCanUnloadNow();
QUORCRYPTO_API HRESULT DllRegisterServer();
QUORCRYPTO_API HRESULT DllUnregisterServer();
}
