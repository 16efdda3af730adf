#include "platform/com/module.h"

#include "platform/registry/regkey.h"
#include "platform/win/winerror.h"
#include "platform/registry/transaction.h"
#include "platform/win/guid.h"
#include "platform/win/unicode.h"

#include <filesystem>

namespace velmora::com {

namespace {

class CClassFactory : public CComObjectImpl<IClassFactory> {
public:
    CClassFactory(CComModule& module, const ClassEntry& entry) : m_module(module), m_entry(entry) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return m_entry.create(riid, ppv);
    }

    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            m_module.Lock();
        else
            m_module.Unlock();
        return S_OK;
    }

private:
    CComModule& m_module;
    const ClassEntry& m_entry;
};

HRESULT FromWin32(LONG code)
{
    return code == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(code));
}

// Writes below the user's classes; keeps the first failure.
class ClassesWriter {
public:
    ClassesWriter() { m_status = m_root.Create(HKEY_CURRENT_USER, kUserClassesKey); }

    void SetDefault(const std::wstring& path, const std::wstring& value) { SetString(path, L"", value); }
    void SetString(const std::wstring& path, const std::wstring& name, const std::wstring& value)
    {
        if (m_status != ERROR_SUCCESS)
            return;
        registry::RegKey key;
        m_status = key.Create(m_root.Get(), path);
        if (m_status == ERROR_SUCCESS)
            m_status = key.SetString(name, value);
    }
    void CreateKey(const std::wstring& path)
    {
        if (m_status != ERROR_SUCCESS)
            return;
        registry::RegKey key;
        m_status = key.Create(m_root.Get(), path);
    }
    // A missing key is no failure.
    void DeleteTree(const std::wstring& path)
    {
        if (m_status != ERROR_SUCCESS)
            return;
        LONG code = m_root.DeleteTree(path);
        if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND)
            m_status = code;
    }

    LONG Status() const { return m_status; }

private:
    registry::RegKey m_root;
    LONG m_status = ERROR_SUCCESS;
};

std::wstring ModuleFileName(const std::wstring& modulePath)
{
    return win::Utf8ToWide(std::filesystem::path(win::WideToUtf8(modulePath)).filename().string());
}

} // namespace

CComModule::CComModule(Identity identity) : m_identity(std::move(identity)) {}

CComModule::~CComModule()
{
    RevokeClassObjects();
}

void CComModule::AddClass(ClassEntry entry)
{
    m_classes.push_back(std::move(entry));
}

const ClassEntry* CComModule::FindClass(REFCLSID clsid) const
{
    for (const ClassEntry& entry : m_classes)
        if (entry.clsid == clsid)
            return &entry;
    return nullptr;
}

std::wstring CComModule::ProgId(const std::wstring& name, bool versioned) const
{
    return m_identity.progIdPrefix + L"." + name + (versioned ? L".1" : L"");
}

HRESULT CComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    EnsureStarted();
    return FactoryFor(clsid, riid, ppv);
}

HRESULT CComModule::FactoryFor(REFCLSID clsid, REFIID riid, void** ppv)
{
    const ClassEntry* entry = FindClass(clsid);
    if (!entry)
        return CLASS_E_CLASSNOTAVAILABLE;
    CComPtr<IClassFactory> factory;
    {
        std::lock_guard lock(m_factoriesMutex);
        for (auto& [id, made] : m_factories)
            if (id == clsid)
                factory = made;
        if (!factory) {
            CComPtr<CClassFactory> made;
            HRESULT hr = CreateComObject<CClassFactory>(made, *this, *entry);
            if (FAILED(hr))
                return hr;
            factory = made.p;
            m_factories.emplace_back(clsid, factory);
        }
    }
    return factory->QueryInterface(riid, ppv);
}

void CComModule::RegisterClassObjects()
{
    for (const ClassEntry& entry : m_classes) {
        CComPtr<IUnknown> factory;
        if (FAILED(FactoryFor(entry.clsid, IID_IUnknown, reinterpret_cast<void**>(&factory))))
            continue;
        DWORD cookie = 0;
        if (FAILED(CoRegisterClassObject(entry.clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
            continue;
        std::vector<std::wstring> progIds;
        for (const std::wstring& name : entry.names) {
            progIds.push_back(ProgId(name, true));
            progIds.push_back(ProgId(name, false));
        }
        SetClassProgIds(cookie, progIds);
        m_cookies.push_back(cookie);
    }
}

void CComModule::RevokeClassObjects()
{
    for (DWORD cookie : m_cookies)
        CoRevokeClassObject(cookie);
    m_cookies.clear();
}

HRESULT CComModule::RegisterServer(const std::wstring& modulePath)
{
    EnsureStarted();
    registry::RegTransaction transaction(HKEY_CURRENT_USER);
    if (transaction.Status() != ERROR_SUCCESS)
        return FromWin32(transaction.Status());
    ClassesWriter w;
    const std::wstring appid = win::GuidToString(m_identity.appid);
    const std::wstring libid = win::GuidToString(m_identity.libid);

    w.SetDefault(L"AppID\\" + appid, m_identity.appName);
    w.SetString(L"AppID\\" + ModuleFileName(modulePath), L"AppID", appid);

    for (const ClassEntry& entry : m_classes) {
        const std::wstring clsid = L"CLSID\\" + win::GuidToString(entry.clsid);
        for (const std::wstring& name : entry.names) {
            const std::wstring description = name + L" Class";
            const std::wstring versioned = ProgId(name, true);
            const std::wstring independent = ProgId(name, false);
            w.SetDefault(versioned, description);
            w.SetDefault(versioned + L"\\CLSID", win::GuidToString(entry.clsid));
            w.SetDefault(independent, description);
            w.SetDefault(independent + L"\\CLSID", win::GuidToString(entry.clsid));
            w.SetDefault(independent + L"\\CurVer", versioned);
            w.DeleteTree(clsid);
            w.SetDefault(clsid, description);
            w.SetString(clsid, L"AppID", appid);
            w.SetDefault(clsid + L"\\ProgID", versioned);
            w.SetDefault(clsid + L"\\VersionIndependentProgID", independent);
            w.CreateKey(clsid + L"\\Programmable");
            w.SetDefault(clsid + L"\\InprocServer32", modulePath);
            w.SetString(clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
            w.SetDefault(clsid + L"\\TypeLib", libid);
        }
        if (entry.safeForScripting)
            w.CreateKey(clsid + L"\\Implemented Categories\\" + win::GuidToString(CATID_SafeForScripting));
    }

    const std::wstring typeLib = L"TypeLib\\" + libid + L"\\1.0";
    w.SetDefault(typeLib, m_identity.typeLibHelp);
    w.SetDefault(typeLib + L"\\0\\linux", modulePath);
    w.SetDefault(typeLib + L"\\FLAGS", L"0");
    w.SetDefault(typeLib + L"\\HELPDIR", win::Utf8ToWide(std::filesystem::path(win::WideToUtf8(modulePath)).parent_path().string()));

    if (w.Status() != ERROR_SUCCESS)
        return FromWin32(w.Status());
    return FromWin32(transaction.Commit());
}

HRESULT CComModule::UnregisterServer(const std::wstring& modulePath)
{
    EnsureStarted();
    registry::RegTransaction transaction(HKEY_CURRENT_USER);
    if (transaction.Status() != ERROR_SUCCESS)
        return FromWin32(transaction.Status());
    ClassesWriter w;
    for (const ClassEntry& entry : m_classes) {
        for (const std::wstring& name : entry.names) {
            w.DeleteTree(ProgId(name, true));
            w.DeleteTree(ProgId(name, false));
        }
        w.DeleteTree(L"CLSID\\" + win::GuidToString(entry.clsid));
    }
    w.DeleteTree(L"TypeLib\\" + win::GuidToString(m_identity.libid));
    w.DeleteTree(L"AppID\\" + win::GuidToString(m_identity.appid));
    w.DeleteTree(L"AppID\\" + ModuleFileName(modulePath));
    if (w.Status() != ERROR_SUCCESS)
        return FromWin32(w.Status());
    return FromWin32(transaction.Commit());
}

} // namespace velmora::com
