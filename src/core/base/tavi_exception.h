// The core library's one exception type and its error ids.
//
// A failure is raised as CExceptionImplEx<T> (T = the raising class) from an error-id spec that
// says where its text comes from: kind 0 the error-text catalogue (share/velmora/tavierrors.txt),
// kind 1 errno, kind 2 a Win32 code or HRESULT, kind 3/4 a literal text. Every level that catches
// and re-raises adds one record in front; the texts are built from the records.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdarg>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace Tavi {

// One record of a failure: one level that raised or re-raised it.
class CExceptionInfo {
public:
    CExceptionInfo() = default;
    CExceptionInfo(std::wstring code, std::wstring message, std::wstring extra, std::wstring typeName,
                   std::wstring file, std::wstring line);
    virtual ~CExceptionInfo() = default;
    CExceptionInfo(const CExceptionInfo&) = default;
    CExceptionInfo& operator=(const CExceptionInfo&) = default;

    bool operator==(const CExceptionInfo& other) const;

    std::wstring m_strCode;     // "%d (0x%08X)", "%d" for a wrapping level, "-1" for a foreign one
    std::wstring m_strMessage;
    std::wstring m_strExtra;    // shown as "Description" in detailed texts
    std::wstring m_strTypeName; // the raising class, namespaces included
    std::wstring m_strFile;     // "unknown" for a foreign exception
    std::wstring m_strLine;     // "-1" for a foreign exception
};

class CException : public std::runtime_error {
public:
    class CErrorIdSpec {
    public:
        CErrorIdSpec(int id, int kind);
        CErrorIdSpec(const wchar_t* text, int kind);
        CErrorIdSpec(const std::wstring& text, int kind);
        CErrorIdSpec(const CErrorIdSpec&) = default;
        virtual ~CErrorIdSpec() = default;

        virtual std::wstring GetText() const;

        int m_nId;
        int m_nKind;
        std::wstring m_strText;
    };

    // Plain constructor: one record whose code text is "%d (0x%08X)".
    CException(const char* file, int line, const char* typeName, int code, const std::wstring& message,
               const std::wstring& extra, bool fatal);
    // Wrapping constructor: the inner records (or one foreign record), then this level in front.
    CException(const char* file, int line, const std::exception& inner, const char* typeName, int code,
               const std::wstring& message, const std::wstring& extra, bool fatal);
    // Converting constructor: the records of a core exception, or one foreign record.
    explicit CException(const std::exception& other);
    CException(const CException& other);
    CException& operator=(const CException& other);
    ~CException() override;

    const char* what() const noexcept override;
    virtual bool IsEqual(const CException& other) const;
    virtual std::wstring FormatDescription(bool oneLine, bool details) const;
    virtual const std::wstring& GetDescription() const;
    virtual void UpdateDescriptions();
    virtual const std::wstring& GetShortDescription() const;
    virtual void Clear();

    const std::vector<CExceptionInfo>& GetInfos() const { return m_infos; }
    // The newest record (the first of the list); an empty record when there is none.
    const CExceptionInfo& GetInfo() const;

protected:
    CException();
    void AddForeignRecord(const std::exception& inner);
    void CopyRecordsFrom(const std::exception& inner);
    static CExceptionInfo MakeRecord(const char* file, int line, const char* typeName, const std::wstring& code,
                                     const std::wstring& message, const std::wstring& extra);
    [[noreturn]] void Die(int exitCode) const;

    std::vector<CExceptionInfo> m_infos; // newest first
    std::wstring m_strDescription;
    std::string m_strAnsiDescription;
    std::wstring m_strShortDescription;
};

using CErrorIdSpec = CException::CErrorIdSpec;

// The readable run-time name of a type, namespaces included ("Tavi::CBlob").
std::string ReadableTypeName(const std::type_info& type);

template <class T>
class CExceptionImplEx : public CException {
public:
    CExceptionImplEx(const char* file, int line, const CErrorIdSpec& spec, const std::wstring& extra = std::wstring(),
                     bool fatal = false)
        : CException(file, line, ReadableTypeName(typeid(T)).c_str(), spec.m_nId, spec.GetText(), extra, fatal)
    {
    }
    CExceptionImplEx(const char* file, int line, const std::exception& inner, const CErrorIdSpec& spec,
                     const std::wstring& extra = std::wstring(), bool fatal = false)
        : CException(file, line, inner, ReadableTypeName(typeid(T)).c_str(), spec.m_nId, spec.GetText(), extra,
                     fatal)
    {
    }
    ~CExceptionImplEx() override = default;
};

// Text sources. None of them raises.
std::wstring GetResourceErrorText(int id);
std::wstring GetErrnoText(int number, bool withCode);
std::wstring GetSystemErrorText(DWORD code, bool withCode);
std::wstring GetExceptionText(const std::exception& e);

// The folder of the error-text catalogue; recorded at load as <module folder>/../share/velmora,
// or the installed data folder when that folder is missing (ChooseErrorResourceFolder).
void SetErrorResourceFolder(const std::wstring& folder);
std::wstring GetErrorResourceFolder();
// The data folder of an installation: the install prefix's share/velmora, fixed by the build.
std::wstring GetInstalledDataFolder();
// <folder of moduleFile>/../share/velmora when that folder exists; otherwise installedFolder.
std::wstring ChooseErrorResourceFolder(const std::wstring& moduleFile, const std::wstring& installedFolder);
// The catalogue's file name inside that folder.
inline constexpr const wchar_t* kErrorCatalogueName = L"tavierrors.txt";
// The text of kind-0 ids that the catalogue does not hold.
inline constexpr const wchar_t* kNoResourceText = L"Error initialize resource dll";

// printf-style formatting into a wide string (wide strings are passed with %ls).
std::wstring FormatString(const wchar_t* format, ...);
std::wstring FormatStringV(const wchar_t* format, va_list args);

// Conversions in the ANSI code page (UTF-8 here); a failed conversion gives an empty string.
std::string ToAnsi(const std::wstring& wide);
std::wstring ToWide(const std::string& ansi);
std::wstring ToWide(const std::wstring& wide);

// The code of the oldest record of a core exception, read as a decimal number; -1 otherwise.
int GetOriginalErrorCode(const std::exception& e);

namespace detail {
void LogCaught(const char* file, int line, const std::exception& e);
} // namespace detail

// Logs a caught failure at WARN and re-raises it wrapped in one record of level T with the given
// id (0 for the plain catch frame). Anything that is not a std::exception becomes two records:
// -2 over 236 ("Unknown exception catched").
template <class T>
[[noreturn]] void WrapAndRethrow(const char* file, int line, const std::exception& e,
                                 const CErrorIdSpec& spec = CErrorIdSpec(0, 0), const std::wstring& extra = {})
{
    detail::LogCaught(file, line, e);
    throw CExceptionImplEx<T>(file, line, e, spec, extra);
}

template <class T>
[[noreturn]] void WrapUnknownAndRethrow(const char* file, int line)
{
    detail::LogCaught(file, line, std::runtime_error("Unknown exception catched"));
    CExceptionImplEx<T> inner(file, line, CErrorIdSpec(236, 0));
    throw CExceptionImplEx<T>(file, line, inner, CErrorIdSpec(-2, 0));
}

} // namespace Tavi

// Every core .cpp names itself once: TAVI_SOURCE_FILE("src/tavi_blob"). Exceptions and log lines
// record that name.
#define TAVI_SOURCE_FILE(name)                                                                                        \
    namespace {                                                                                                        \
    [[maybe_unused]] constexpr const char* s_szTaviSourceFile = name;                                                  \
    }

// Raise a core exception of class T at this line.
#define TAVI_THROW(T, ...) throw ::Tavi::CExceptionImplEx<T>(s_szTaviSourceFile, __LINE__, __VA_ARGS__)

// The common catch frame of the core classes:
//     TAVI_TRY { ...body... } TAVI_CATCH(CBlob)
// wraps any std::exception into one more record of level T with id 0 (logged at WARN), and
// anything else into -2 over 236. TAVI_CATCH_WRAP(T, id, extra) wraps with its own id and text.
#define TAVI_TRY try
#define TAVI_CATCH(T) TAVI_CATCH_WRAP(T, 0, std::wstring())
#define TAVI_CATCH_WRAP(T, id, extra)                                                                                  \
    catch (const std::exception& taviCaught)                                                                           \
    {                                                                                                                  \
        ::Tavi::WrapAndRethrow<T>(s_szTaviSourceFile, __LINE__, taviCaught, ::Tavi::CErrorIdSpec((id), 0), (extra));   \
    }                                                                                                                  \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        ::Tavi::WrapUnknownAndRethrow<T>(s_szTaviSourceFile, __LINE__);                                                \
    }
