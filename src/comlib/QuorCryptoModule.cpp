#include "comlib/QuorCryptoModule.h"

#include "Common/Kelu/kelu_resstring.h"
#include "Common/Logging/ConfigureLogging.h"
#include "comlib/CryptoProvider.h"
#include "comlib/CryptoProviders.h"
#include "comlib/HashedData.h"
#include "comlib/QuorCryptoStrings.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CadesExportFunc.h"
#include "platform/win/unicode.h"

#include <dlfcn.h>
#include <log4cplus/logger.h>
#include <openssl/crypto.h>

#include <filesystem>

TAVI_SOURCE_FILE("comlib/QuorCryptoModule")

namespace {

std::string OwnPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnPath), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return ec ? std::string() : path.string();
}

} // namespace

CQuorCryptoModule::CQuorCryptoModule()
    : CComModule(Identity{LIBID_QuorCryptoLib, APPID_QuorCrypto, L"QuorCrypto", L"QuorCrypto",
                          L"QuorCrypto 1.0 Type Library"})
{
    const std::string path = OwnPath();
    m_modulePath = velmora::win::Utf8ToWide(path);
    if (!path.empty())
        m_moduleFolder = velmora::win::Utf8ToWide(std::filesystem::path(path).parent_path().string());
    AddClasses();
}

CQuorCryptoModule& CQuorCryptoModule::Instance()
{
    // Built on first use and never destroyed: objects and class objects may outlive the loader's
    // clean-up of static objects.
    static CQuorCryptoModule* module = new CQuorCryptoModule;
    return *module;
}

void CQuorCryptoModule::AddClasses()
{
    using velmora::com::MakeClassEntry;
    AddClass(MakeClassEntry<CCryptoProvider>(*this, CLSID_CryptoProvider, {L"CryptoProvider"}));
    AddClass(MakeClassEntry<CCryptoProviders>(*this, CLSID_CryptoProviders, {L"CryptoProviders"}, true));
    AddClass(MakeClassEntry<CHashedData>(*this, CLSID_HashedData, {L"HashedData"}));
}

void CQuorCryptoModule::Start()
{
    std::call_once(m_started, [this] {
        Logging::ConfigureLogging();
        Tavi::CTracer tracer(QuorCryptoLogger(), L"DllMain()", Tavi::LOG_TRACE);
        // OpenSSL 3 loads its error strings and algorithms itself; this makes the start explicit
        // and loads the built-in engines. The allocator stays OpenSSL's: a library cannot change
        // it once anything has been allocated.
        if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                    OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ENGINE_ALL_BUILTIN,
                                nullptr) != 1)
            LogText(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_WARN, L"OpenSSL start-up failed");
        if (m_moduleFolder.empty())
            LogText(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_WARN,
                    L"The module's folder cannot be read");
        // The CAdES library, beside the module or in the installed library folder; without it
        // CAdES signatures are checked as basic ones.
        try {
            Tavi::Crypto::CCadesExportFunc::LoadCadesDll(m_moduleFolder);
        } catch (const std::exception& e) {
            Tavi::LogException(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_WARN, e);
        }
        m_caTypeNames = {{CA_TYPE_CMS, IDS_CA_TYPE_CMS},
                         {CA_TYPE_CRYPTO_PRO, IDS_CA_TYPE_CRYPTO_PRO},
                         {CA_TYPE_WEB_SERVICE, IDS_CA_TYPE_WEB_SERVICE}};
    });
}

std::wstring CQuorCryptoModule::LoadString(UINT id) const
{
    std::wstring text;
    Kelu::LoadResString(text, id);
    return text;
}

void CQuorCryptoModule::AtUnload(std::function<void()> action)
{
    std::lock_guard lock(m_unloadMutex);
    if (!m_unloaded)
        m_unloadActions.push_back(std::move(action));
}

void CQuorCryptoModule::Unload()
{
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(m_unloadMutex);
        if (m_unloaded)
            return;
        m_unloaded = true;
        actions.swap(m_unloadActions);
    }
    for (auto& action : actions) {
        try {
            action();
        } catch (...) {
            // Unloading goes on whatever one step does.
        }
    }
    RevokeClassObjects();
}

log4cplus::Logger& QuorCryptoLogger()
{
    static log4cplus::Logger logger = Tavi::GetLogger(L"Ormel.QuorCrypto");
    return logger;
}

namespace {

// The loader's part: the module's strings and its class objects, nothing that reads settings.
__attribute__((constructor)) void OnLoad()
{
    RegisterQuorCryptoStrings();
    Tavi::GetLogger(L"Ormel");
    Tavi::GetLogger(L"Ormel.HB");
    QuorCryptoLogger();
    CQuorCryptoModule::Instance().RegisterClassObjects();
}

__attribute__((destructor)) void OnUnload()
{
    CQuorCryptoModule::Instance().Unload();
}

} // namespace

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return CQuorCryptoModule::Instance().GetClassObject(rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow()
{
    return CQuorCryptoModule::Instance().CanUnloadNow();
}

HRESULT DllRegisterServer()
{
    CQuorCryptoModule& module = CQuorCryptoModule::Instance();
    return module.RegisterServer(module.ModulePath());
}

HRESULT DllUnregisterServer()
{
    CQuorCryptoModule& module = CQuorCryptoModule::Instance();
    return module.UnregisterServer(module.ModulePath());
}
