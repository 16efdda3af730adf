#include "Common/Kelu/kelu_exception.h"

#include "Common/Kelu/kelu_errortext.h"
#include "Common/Kelu/kelu_resstring.h"
#include "core/base/tavi_OpenSSLErrors.h"

namespace Kelu {

namespace {

std::wstring WithHResult(const std::wstring& message, HRESULT hr)
{
    return Tavi::FormatString(L"%ls (0x%08X)", message.c_str(), static_cast<unsigned>(hr));
}

// hr -1 at a wrapping level means "the inner failure's HRESULT".
HRESULT Resolve(HRESULT hr, const std::exception& inner)
{
    return hr == -1 ? GetHResult(inner) : hr;
}

Tavi::CException ComErrorRecord(const _com_error& e)
{
    CComBSTR source = e.Source();
    std::string file = Tavi::ToAnsi(Tavi::getSafeString(source.m_str));
    return Tavi::CException(file.c_str(), 0, "_com_error", e.Error(), GetComErrorText(e), std::wstring(), false);
}

Tavi::CException AtlExceptionRecord(const ATL::CAtlException& e)
{
    return Tavi::CException("CAtlException", 0, "CAtlException", e.m_hr, GetAtlExceptionText(e), std::wstring(), false);
}

} // namespace

// =============================================================================================
// CErrorIdSpec

std::wstring CException::CErrorIdSpec::GetText() const
{
    if (m_nKind != 0)
        return Tavi::CException::CErrorIdSpec::GetText();
    std::wstring text;
    LoadResString(text, static_cast<UINT>(m_nId));
    return text;
}

// =============================================================================================
// CException

CException::CException(const char* file, int line, HRESULT hr, const char* typeName, int code,
                       const std::wstring& message, const std::wstring& extra, bool fatal)
    : Tavi::CException(file, line, typeName, code, WithHResult(message, hr), extra, fatal), m_hr(hr)
{
}

CException::CException(const char* file, int line, const std::exception& inner, HRESULT hr, const char* typeName,
                       int code, const std::wstring& message, const std::wstring& extra, bool fatal)
    : CException(file, line, inner, Resolve(hr, inner), typeName, code, message, extra, fatal, MessageForm::WithHResult)
{
}

CException::CException(const char* file, int line, const _com_error& e, HRESULT hr, const char* typeName, int code,
                       const std::wstring& message, const std::wstring& extra, bool fatal)
    : CException(file, line, ComErrorRecord(e), hr == -1 ? e.Error() : hr, typeName, code, message, extra, fatal,
                 MessageForm::WithHResult)
{
}

CException::CException(const char* file, int line, const ATL::CAtlException& e, HRESULT hr, const char* typeName,
                       int code, const std::wstring& message, const std::wstring& extra, bool fatal)
    : CException(file, line, AtlExceptionRecord(e), hr == -1 ? e.m_hr : hr, typeName, code, message, extra, fatal,
                 MessageForm::AsGiven)
{
}

CException::CException(const char* file, int line, const std::exception& inner, HRESULT hr, const char* typeName,
                       int code, const std::wstring& message, const std::wstring& extra, bool fatal, MessageForm form)
    : Tavi::CException(file, line, inner, typeName, code,
                       form == MessageForm::WithHResult ? WithHResult(message, hr) : message, extra, fatal),
      m_hr(hr)
{
    PassThroughRule(code, message);
}

CException::CException(const CException& other) : Tavi::CException(other), m_hr(other.m_hr) {}

CException& CException::operator=(const CException& other)
{
    Tavi::CException::operator=(other);
    m_hr = other.m_hr;
    return *this;
}

CException::~CException() = default;

void CException::PassThroughRule(int code, const std::wstring& message)
{
    // A level with a negative code and no message of its own only passes an HRESULT on.
    if (code < 0 && message.empty() && m_infos.size() > 1) {
        m_infos.erase(m_infos.begin());
        UpdateDescriptions();
    }
}

void CException::FromErrorInfo(CException& exception, ISupportErrorInfo* object, REFIID iid, HRESULT hr)
{
    // Only an object that answers S_OK provides the thread's error information; with S_FALSE
    // the slot may hold an older failure that has nothing to do with this call.
    CComPtr<IErrorInfo> info;
    if (object && object->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) == S_OK && info) {
        CComBSTR source;
        CComBSTR description;
        info->GetSource(&source);
        info->GetDescription(&description);
        std::string file = Tavi::ToAnsi(source.str());
        exception = CException(file.c_str(), -1, hr, "ErrorInfo", -1, description.str());
    } else {
        exception = CException("", -1, hr, "", -1, Tavi::GetSystemErrorText(static_cast<DWORD>(hr), true));
    }
}

CException CException::ErrorInfoOf(IUnknown* object, REFIID iid, HRESULT hr)
{
    CComPtr<ISupportErrorInfo> support;
    if (object)
        object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    CException result("", -1, hr, "", -1, std::wstring());
    FromErrorInfo(result, support, iid, hr);
    return result;
}

void CException::Clear()
{
    Tavi::CException::Clear();
    m_hr = S_FALSE;
}

void CException::Assign(const std::exception& e)
{
    m_hr = E_FAIL;
    if (auto kelu = dynamic_cast<const CException*>(&e))
        *this = *kelu;
    else
        Tavi::CException::operator=(Tavi::CException(e));
}

HRESULT CException::GetHResult() const
{
    return m_hr;
}

HRESULT GetHResult(const std::exception& e)
{
    auto kelu = dynamic_cast<const CException*>(&e);
    return kelu ? kelu->GetHResult() : E_FAIL;
}

} // namespace Kelu
