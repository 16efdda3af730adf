// CComModule: the COM side of a module (a shared library that serves COM classes): its object
// map, its lock count, its class objects, and the registration of its classes in the registry.
//
// A class enters the object map with MakeClassEntry<CClass>(…), which takes the class id, the
// default interface (the C++ interface, its IID and its dispatch table come from the class's
// `DefaultInterface` type) and the names of the class, so that the three cannot drift apart.
//
// Registration writes, under the user's "Software\Classes" (for every name of a class, in order;
// PREFIX.NAME is the ProgID, GUID the class id in braces):
//   PREFIX.NAME.1              default "NAME Class";  \CLSID default GUID
//   PREFIX.NAME                default "NAME Class";  \CLSID default GUID;  \CurVer "PREFIX.NAME.1"
//   CLSID\GUID                 default "NAME Class", AppID; deleted first with all below it
//     \ProgID "PREFIX.NAME.1", \VersionIndependentProgID "PREFIX.NAME", \Programmable (empty),
//     \InprocServer32 default the module path, ThreadingModel "Apartment", \TypeLib the LIBID,
//     \Implemented Categories\{CATID_SafeForScripting} for classes safe for scripting
//   AppID\APPID default the module's name; AppID\<module file name> value AppID
//   TypeLib\LIBID\1.0 default the help string; \0\linux the module path; \FLAGS "0"; \HELPDIR
// Unregistration deletes all of them but never the parents "CLSID", "AppID" and "TypeLib".
#pragma once

#include "platform/com/classfactory.h"
#include "platform/com/disptable.h"
#include "platform/com/objectimpl.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::com {

// {7DD95801-9882-11CF-9FA9-00AA006C42C4}
inline constexpr GUID CATID_SafeForScripting{
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

class CComModule;

// One class of the object map.
struct ClassEntry {
    CLSID clsid{};
    // The names used in the ProgIDs, in the order of their registration blocks; the last one is
    // the name the class's CLSID key ends up with.
    std::vector<std::wstring> names;
    IID defaultInterface{};
    const DispTable* dispatch = nullptr; // the default interface's table (null when not dual)
    IID eventInterface{};                // IID_NULL when the class raises no events
    bool safeForScripting = false;
    // A new object answering riid (the module's lock held while it lives).
    std::function<HRESULT(REFIID riid, void** ppv)> create;
};

// An object of class T that holds its module's lock count up while it lives.
template <class T> class CComObjectInModule final : public T {
public:
    template <class... Args>
    explicit CComObjectInModule(CComModule& module, Args&&... args);
    ~CComObjectInModule() override;

private:
    CComModule& m_module;
};

class CComModule {
public:
    struct Identity {
        GUID libid{};
        GUID appid{};
        std::wstring progIdPrefix;  // "QuorCrypto"
        std::wstring appName;       // the AppID's default value
        std::wstring typeLibHelp;   // "QuorCrypto 1.0 Type Library"
    };

    explicit CComModule(Identity identity);
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;
    virtual ~CComModule();

    const Identity& GetIdentity() const { return m_identity; }

    // The object map.
    void AddClass(ClassEntry entry);
    const std::vector<ClassEntry>& Classes() const { return m_classes; }
    const ClassEntry* FindClass(REFCLSID clsid) const;
    std::wstring ProgId(const std::wstring& name, bool versioned) const;

    // The lock count: objects alive and LockServer calls.
    LONG Lock() { return ++m_locks; }
    LONG Unlock() { return --m_locks; }
    LONG GetLockCount() const { return m_locks.load(); }

    // DllGetClassObject: the class's class object (made on first use and kept);
    // CLASS_E_CLASSNOTAVAILABLE for a class outside the object map.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // DllCanUnloadNow: S_OK at lock count 0, else S_FALSE.
    HRESULT CanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

    // Puts the class objects into the process table (and takes them out again), so that the
    // classes of a loaded module are created without a trip through the registry.
    void RegisterClassObjects();
    void RevokeClassObjects();

    // DllRegisterServer / DllUnregisterServer. modulePath is the module's full path. Returns S_OK
    // or the first failure (HRESULT_FROM_WIN32 of the registry's code); a failed registration
    // leaves nothing behind (one registry transaction).
    HRESULT RegisterServer(const std::wstring& modulePath);
    HRESULT UnregisterServer(const std::wstring& modulePath);

    // Runs before the module's first class object, object or registration (once is the
    // module's business); nothing by default.
    virtual void EnsureStarted() {}

    // Creates an object of class T in this module.
    template <class T, class... Args> HRESULT CreateObject(CComPtr<T>& out, Args&&... args)
    {
        EnsureStarted();
        CComPtr<CComObjectInModule<T>> object;
        HRESULT hr = CreateComObject<CComObjectInModule<T>>(object, *this, std::forward<Args>(args)...);
        out = object.p;
        return hr;
    }

private:
    HRESULT FactoryFor(REFCLSID clsid, REFIID riid, void** ppv);

    Identity m_identity;
    std::vector<ClassEntry> m_classes;
    std::atomic<LONG> m_locks{0};
    std::mutex m_factoriesMutex;
    std::vector<std::pair<CLSID, CComPtr<IClassFactory>>> m_factories;
    std::vector<DWORD> m_cookies;
};

template <class T>
template <class... Args>
CComObjectInModule<T>::CComObjectInModule(CComModule& module, Args&&... args)
    : T(std::forward<Args>(args)...), m_module(module)
{
    m_module.Lock();
}

template <class T> CComObjectInModule<T>::~CComObjectInModule()
{
    m_module.Unlock();
}

// The object-map entry of class T: T::DefaultInterface names its default interface (a dual
// interface with a dispatch table, or a plain one), T::EventInterface (optional) its source.
template <class T>
ClassEntry MakeClassEntry(CComModule& module, const CLSID& clsid, std::vector<std::wstring> names,
                          bool safeForScripting = false)
{
    using I = typename T::DefaultInterface;
    ClassEntry entry;
    entry.clsid = clsid;
    entry.names = std::move(names);
    entry.defaultInterface = IidOf<I>();
    if constexpr (requires { ComDispatchTableOf(std::type_identity<I>{}); })
        entry.dispatch = &DispTableOf<I>();
    if constexpr (requires { typename T::EventInterface; })
        entry.eventInterface = IidOf<typename T::EventInterface>();
    entry.safeForScripting = safeForScripting;
    entry.create = [&module](REFIID riid, void** ppv) -> HRESULT {
        CComPtr<T> object;
        HRESULT hr = module.CreateObject<T>(object);
        if (FAILED(hr))
            return hr;
        return object->QueryInterface(riid, ppv);
    };
    return entry;
}

} // namespace velmora::com
