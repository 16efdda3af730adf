// COM error information: the object that describes a failure (IErrorInfo, filled through
// ICreateErrorInfo), the interface by which an object says it provides it (ISupportErrorInfo),
// and the per-thread slot where a failing method leaves it for its caller.
#pragma once

#include "platform/com/comptr.h"

// {1CF2B120-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {22F03340-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {DF0B3D60-548F-101B-8E65-08002B2BD119}
inline constexpr IID IID_ISupportErrorInfo{
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IErrorInfo : IUnknown {
    VELMORA_COM_INTERFACE(IErrorInfo, IUnknown, IID_IErrorInfo)

    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    // The string outputs are new BSTRs owned by the caller; null when the field was never set.
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
    VELMORA_COM_INTERFACE(ICreateErrorInfo, IUnknown, IID_ICreateErrorInfo)

    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    VELMORA_COM_INTERFACE(ISupportErrorInfo, IUnknown, IID_ISupportErrorInfo)

    // S_OK when the object sets error information for failures of interface riid.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// A new, empty error-information object (it also answers IErrorInfo).
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces the calling thread's error information (null empties the slot). dwReserved must be 0.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands the calling thread's error information over to the caller and empties the slot:
// S_OK with the object, or S_FALSE and null when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
