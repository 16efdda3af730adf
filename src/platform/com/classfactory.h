// Class objects and creation: IClassFactory, the process's table of class objects of loaded
// modules, and creation by CLSID or ProgID.
//
// A class is found, in this order: among the class objects that loaded modules put into the
// process table (CoRegisterClassObject); else through its registration in the registry (the
// user's "Software\Classes", then the machine's HKEY_CLASSES_ROOT): the module named by
// "CLSID\{…}\InprocServer32" is loaded and asked with its exported DllGetClassObject. ProgIDs are
// looked up in the registry first, then among the ProgIDs of the loaded modules' classes.
//
// There is no marshalling and no out-of-process server: every context flag means "in process",
// and the apartment calls (CoInitialize…) are no-ops.
#pragma once

#include "platform/com/comptr.h"

#include <string>
#include <vector>

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IClassFactory : IUnknown {
    VELMORA_COM_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory)

    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// The signature of a module's exported class-object entry.
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);

HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();

// Puts a class object into the process table; progIds are the class's names for
// CLSIDFromProgID. cookie identifies the entry for CoRevokeClassObject.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
// A ProgID, or a CLSID in braces. CO_E_CLASSSTRING when neither is known.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);

namespace velmora::com {

// The ProgIDs that loaded modules declared for a class object (in CoRegisterClassObject).
void SetClassProgIds(DWORD cookie, const std::vector<std::wstring>& progIds);

// Whether a class can be created by that ProgID (or CLSID in braces): it resolves to a CLSID and
// the class is either in the process table or registered with an in-process server.
bool IsClassInstalled(const std::wstring& progId);

// CoCreateInstance by ProgID into an interface pointer.
template <class I> HRESULT CreateInstance(const wchar_t* progId, CComPtr<I>& out)
{
    out.Release();
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<I>(), reinterpret_cast<void**>(&out));
}

// The registry roots searched for class registrations: the user's "Software\Classes", then
// HKEY_CLASSES_ROOT.
extern const wchar_t* const kUserClassesKey;

} // namespace velmora::com
