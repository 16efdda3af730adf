// _com_error: the exception of compiler COM support: an HRESULT and, optionally, the error
// information that came with it. Like CAtlException it does not derive from std::exception.
#pragma once

#include "platform/com/ccombstr.h"
#include "platform/com/errorinfo.h"

#include <string>

class _com_error {
public:
    // Takes over the reference to perrinfo, or adds one when fAddRef is set.
    explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    virtual ~_com_error();

    HRESULT Error() const noexcept { return m_hresult; }
    WORD WCode() const noexcept { return HRESULTToWCode(m_hresult); }
    // The error information with one added reference (the caller releases it), or null.
    IErrorInfo* ErrorInfo() const noexcept;
    // Fields of the error information; null strings when there is none or the field is unset.
    CComBSTR Description() const;
    CComBSTR Source() const;
    CComBSTR HelpFile() const;
    DWORD HelpContext() const noexcept;
    // The system's text of the HRESULT, or "Unknown error 0x…".
    const wchar_t* ErrorMessage() const;

    static HRESULT WCodeToHRESULT(WORD wCode) noexcept
    {
        return wCode >= 0xFE00 ? static_cast<HRESULT>(0x80040200u + wCode - 0xFE00)
                               : static_cast<HRESULT>(0x80040200u + wCode);
    }
    static WORD HRESULTToWCode(HRESULT hr) noexcept
    {
        auto code = static_cast<std::uint32_t>(hr);
        return (code >= 0x80040200u && code <= 0x8004FFFFu) ? static_cast<WORD>(code - 0x80040200u) : 0;
    }

private:
    HRESULT m_hresult;
    IErrorInfo* m_perrinfo;
    mutable std::wstring m_message;
};

// Raises _com_error(hr).
[[noreturn]] void _com_issue_error(HRESULT hr);
// Raises _com_error(hr) with the calling thread's error information when the object says it
// provides it for riid.
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);
