// Kelu::CException: the COM layer's exception, a core exception that also carries an HRESULT.
// It is raised as Kelu::CExceptionImpl<T> (T = the raising COM class, dialog or helper) and can
// be built from the failures that arrive from COM and ATL code: a _com_error, a CAtlException
// or the error information of a COM object that failed.
//
// Messages carry the HRESULT: "<text> (0x%08X)". A wrapping level with a negative code and no
// message of its own only passes an HRESULT through: it adds no record.
#pragma once

#include "core/base/tavi_exception.h"
#include "platform/com/atlexcept.h"
#include "platform/com/comerror.h"
#include "platform/com/errorinfo.h"

#include <type_traits>

namespace Kelu {

class CException : public Tavi::CException {
public:
    // An error id and the kind of its text; kind 0 is the module's own string table
    // (Kelu::LoadResString; empty when the string is missing), the other kinds are the core's.
    class CErrorIdSpec : public Tavi::CException::CErrorIdSpec {
    public:
        explicit CErrorIdSpec(int id, int kind = 0) : Tavi::CException::CErrorIdSpec(id, kind) {}
        CErrorIdSpec(const wchar_t* text, int kind) : Tavi::CException::CErrorIdSpec(text, kind) {}
        CErrorIdSpec(const std::wstring& text, int kind) : Tavi::CException::CErrorIdSpec(text, kind) {}
        std::wstring GetText() const override;
    };

    // Plain: one record.
    CException(const char* file, int line, HRESULT hr, const char* typeName, int code, const std::wstring& message,
               const std::wstring& extra = std::wstring(), bool fatal = false);
    // Wrapping: the inner records, then this level. hr -1 takes the inner failure's HRESULT
    // (E_FAIL when it carries none).
    CException(const char* file, int line, const std::exception& inner, HRESULT hr, const char* typeName, int code,
               const std::wstring& message, const std::wstring& extra = std::wstring(), bool fatal = false);
    // From a _com_error: a record of the _com_error (file = its source), then this level.
    // hr -1 takes the _com_error's HRESULT.
    CException(const char* file, int line, const _com_error& e, HRESULT hr, const char* typeName, int code,
               const std::wstring& message, const std::wstring& extra = std::wstring(), bool fatal = false);
    // From a CAtlException: a record of it, then this level with the message as given.
    // hr -1 takes the CAtlException's HRESULT.
    CException(const char* file, int line, const ATL::CAtlException& e, HRESULT hr, const char* typeName, int code,
               const std::wstring& message, const std::wstring& extra = std::wstring(), bool fatal = false);
    // From a COM object of interface I whose call failed with hr: the object's error
    // information (FromErrorInfo), then this level with the message as given.
    template <class I>
    requires std::is_base_of_v<IUnknown, I> CException(const char* file, int line, I* object, HRESULT hr,
                                                       const char* typeName, int code, const std::wstring& message,
                                                       const std::wstring& extra = std::wstring(), bool fatal = false)
        : CException(file, line, ErrorInfoOf(object, velmora::com::IidOf<I>(), hr), hr, typeName, code, message, extra,
                     fatal, MessageForm::AsGiven)
    {
    }
    CException(const CException& other);
    CException& operator=(const CException& other);
    ~CException() override;

    // Fills exception with the error information the thread holds for object (when object says
    // it provides it for iid), else with the system text of hr.
    static void FromErrorInfo(CException& exception, ISupportErrorInfo* object, REFIID iid, HRESULT hr);

    void Clear() override;
    // E_FAIL first; a Kelu exception is copied whole, any other replaces the core part.
    virtual void Assign(const std::exception& e);
    virtual HRESULT GetHResult() const;

protected:
    enum class MessageForm { WithHResult, AsGiven };
    CException(const char* file, int line, const std::exception& inner, HRESULT hr, const char* typeName, int code,
               const std::wstring& message, const std::wstring& extra, bool fatal, MessageForm form);
    static CException ErrorInfoOf(IUnknown* object, REFIID iid, HRESULT hr);

private:
    void PassThroughRule(int code, const std::wstring& message);

    HRESULT m_hr;
};

using CErrorIdSpec = CException::CErrorIdSpec;

// e's HRESULT when e is a Kelu exception, else E_FAIL.
HRESULT GetHResult(const std::exception& e);

template <class T> class CExceptionImpl : public CException {
public:
    CExceptionImpl(const char* file, int line, HRESULT hr, const CErrorIdSpec& spec,
                   const std::wstring& extra = std::wstring(), bool fatal = false)
        : CException(file, line, hr, TypeName().c_str(), spec.m_nId, spec.GetText(), extra, fatal)
    {
    }
    CExceptionImpl(const char* file, int line, const std::exception& inner, HRESULT hr, const CErrorIdSpec& spec,
                   const std::wstring& extra = std::wstring(), bool fatal = false)
        : CException(file, line, inner, hr, TypeName().c_str(), spec.m_nId, spec.GetText(), extra, fatal)
    {
    }
    CExceptionImpl(const char* file, int line, const _com_error& e, HRESULT hr, const CErrorIdSpec& spec,
                   const std::wstring& extra = std::wstring(), bool fatal = false)
        : CException(file, line, e, hr, TypeName().c_str(), spec.m_nId, spec.GetText(), extra, fatal)
    {
    }
    CExceptionImpl(const char* file, int line, const ATL::CAtlException& e, HRESULT hr, const CErrorIdSpec& spec,
                   const std::wstring& extra = std::wstring(), bool fatal = false)
        : CException(file, line, e, hr, TypeName().c_str(), spec.m_nId, spec.GetText(), extra, fatal)
    {
    }
    template <class I>
    requires std::is_base_of_v<IUnknown, I>
    CExceptionImpl(const char* file, int line, I* object, HRESULT hr, const CErrorIdSpec& spec,
                   const std::wstring& extra = std::wstring(), bool fatal = false)
        : CException(file, line, object, hr, TypeName().c_str(), spec.m_nId, spec.GetText(), extra, fatal)
    {
    }
    ~CExceptionImpl() override = default;

private:
    static std::string TypeName() { return Tavi::ReadableTypeName(typeid(T)); }
};

} // namespace Kelu

// Raise a Kelu exception of class T at this line: KELU_THROW(CCertificate, E_INVALIDARG, 32370).
// Further arguments (extra text, fatal) follow the id.
#define KELU_THROW(T, hr, id, ...)                                                                                     \
    throw ::Kelu::CExceptionImpl<T>(s_szTaviSourceFile, __LINE__, (hr),                                                \
                                    ::Kelu::CErrorIdSpec(id) __VA_OPT__(, ) __VA_ARGS__)
