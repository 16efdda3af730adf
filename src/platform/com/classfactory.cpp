#include "platform/com/classfactory.h"

#include "platform/registry/regkey.h"
#include "platform/win/winerror.h"
#include "platform/win/guid.h"
#include "platform/win/unicode.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace velmora::com {

const wchar_t* const kUserClassesKey = L"Software\\Classes";

namespace {

struct ClassObject {
    CLSID clsid;
    CComPtr<IUnknown> object;
    std::vector<std::wstring> progIds;
};

struct ProcessTable {
    std::mutex mutex;
    std::map<DWORD, ClassObject> entries;
    DWORD nextCookie = 1;
    std::map<std::wstring, void*> loadedModules; // never closed: objects may outlive any count
};

ProcessTable& Table()
{
    static ProcessTable* table = new ProcessTable; // lives until exit, after every module
    return *table;
}

// The default value of a key below the user's classes, then HKEY_CLASSES_ROOT.
bool ReadClassesValue(const std::wstring& path, std::wstring& out)
{
    registry::RegKey user;
    if (user.Open(HKEY_CURRENT_USER, std::wstring(kUserClassesKey) + L"\\" + path) == ERROR_SUCCESS &&
        user.QueryString(L"", out) == ERROR_SUCCESS)
        return true;
    registry::RegKey machine;
    return machine.Open(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS && machine.QueryString(L"", out) == ERROR_SUCCESS;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x < 128 && x >= L'A' && x <= L'Z')
            x = static_cast<wchar_t>(x + 32);
        if (y < 128 && y >= L'A' && y <= L'Z')
            y = static_cast<wchar_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

HRESULT FromRegisteredServer(REFCLSID clsid, REFIID riid, void** ppv)
{
    std::wstring path;
    if (!ReadClassesValue(L"CLSID\\" + win::GuidToString(clsid) + L"\\InprocServer32", path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    void* module = nullptr;
    {
        ProcessTable& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.loadedModules.find(path);
        if (it != table.loadedModules.end()) {
            module = it->second;
        }
    }
    if (!module) {
        // Loading runs the module's constructors, which may register class objects: no lock held.
        module = dlopen(win::WideToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return REGDB_E_CLASSNOTREG;
        ProcessTable& table = Table();
        std::lock_guard lock(table.mutex);
        table.loadedModules.emplace(path, module);
    }
    auto entry = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
    if (!entry)
        return REGDB_E_CLASSNOTREG;
    return entry(clsid, riid, ppv);
}

CComPtr<IUnknown> FindInTable(REFCLSID clsid)
{
    ProcessTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (auto& [cookie, entry] : table.entries)
        if (entry.clsid == clsid)
            return entry.object;
    return nullptr;
}

} // namespace

void SetClassProgIds(DWORD cookie, const std::vector<std::wstring>& progIds)
{
    ProcessTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(cookie);
    if (it != table.entries.end())
        it->second.progIds = progIds;
}

bool IsClassInstalled(const std::wstring& progId)
{
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)))
        return false;
    if (FindInTable(clsid))
        return true;
    std::wstring path;
    return ReadClassesValue(L"CLSID\\" + win::GuidToString(clsid) + L"\\InprocServer32", path) && !path.empty();
}

} // namespace velmora::com

using namespace velmora;

HRESULT CoInitialize(void*)
{
    return S_OK;
}

HRESULT CoInitializeEx(void*, DWORD)
{
    return S_OK;
}

void CoUninitialize() {}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, DWORD* lpdwRegister)
{
    if (!pUnk || !lpdwRegister)
        return E_INVALIDARG;
    auto& table = com::Table();
    std::lock_guard lock(table.mutex);
    DWORD cookie = table.nextCookie++;
    table.entries.emplace(cookie, com::ClassObject{rclsid, CComPtr<IUnknown>(pUnk), {}});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    CComPtr<IUnknown> released; // released after the lock is left
    auto& table = com::Table();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(dwRegister);
    if (it == table.entries.end())
        return E_INVALIDARG;
    released = std::move(it->second.object);
    table.entries.erase(it);
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD, void*, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (CComPtr<IUnknown> object = com::FindInTable(rclsid))
        return object->QueryInterface(riid, ppv);
    return com::FromRegisteredServer(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    CComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid)
{
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    std::wstring name(lpszProgID);
    if (!name.empty() && name.front() == L'{') {
        if (auto guid = win::GuidFromString(name)) {
            *lpclsid = *guid;
            return S_OK;
        }
        return CO_E_CLASSSTRING;
    }
    std::wstring text;
    if (com::ReadClassesValue(name + L"\\CLSID", text)) {
        if (auto guid = win::GuidFromString(text)) {
            *lpclsid = *guid;
            return S_OK;
        }
    }
    auto& table = com::Table();
    std::lock_guard lock(table.mutex);
    for (auto& [cookie, entry] : table.entries)
        for (const std::wstring& progId : entry.progIds)
            if (com::EqualNoCase(progId, name)) {
                *lpclsid = entry.clsid;
                return S_OK;
            }
    return CO_E_CLASSSTRING;
}
