// Errors of the token engine and the texts of its catalogue.
//
// Every failure is a Tavi::CExceptionImplEx<T> (T the raising class) whose id spec is a
// CPkcs11ErrorIdSpec: kind 0 ids are texts of the engine's own catalogue (QuorPKCS11Res.txt in
// the resource folder), kind 101 ids are PKCS#11 return values shown with their code, every
// other kind reads as the core's spec does.
#pragma once

#include "core/base/tavi_exception.h"
#include "pkcs11/Pkcs11.h"

#include <string>

namespace QuorPKCS11 {

inline constexpr int kKindCkRv = 101;
inline constexpr const wchar_t* kResourceCatalogueName = L"QuorPKCS11Res.txt";
inline constexpr const wchar_t* kResourceFallbackText = L"Error initialize resource QuorPKCS11Res.dll";

class CPkcs11ErrorIdSpec : public Tavi::CException::CErrorIdSpec {
public:
    CPkcs11ErrorIdSpec(int id, int kind) : CErrorIdSpec(id, kind) {}
    explicit CPkcs11ErrorIdSpec(const Tavi::CException::CErrorIdSpec& other) : CErrorIdSpec(other) {}
    ~CPkcs11ErrorIdSpec() override = default;

    std::wstring GetText() const override;
};

// A PKCS#11 return value as an error id (kind 101).
inline CPkcs11ErrorIdSpec CkRvSpec(CK_RV rv) { return CPkcs11ErrorIdSpec(static_cast<int>(rv), kKindCkRv); }

// The folder of the catalogue. Without a call it is the folder of the core's error texts.
void SetResourceDirectory(const std::wstring& directory);
// The catalogue's path, or empty when it is not there (each call looks again).
std::wstring GetResourceModule();
// The text of a catalogue id; a missing catalogue or id gives the fallback text, or empty text
// when quiet.
std::wstring LoadResourceString(unsigned id, bool quiet);

namespace detail {
// Logs a caught failure at WARN and raises it again inside an error of level T with the given
// id (kind 0); anything that is not a std::exception becomes -2 over 236.
template <class T>
[[noreturn]] void Rewrap(const char* file, int line, const std::exception& e, int id)
{
    Tavi::detail::LogCaught(file, line, e);
    throw Tavi::CExceptionImplEx<T>(file, line, e, CPkcs11ErrorIdSpec(id, 0));
}
template <class T>
[[noreturn]] void RewrapUnknown(const char* file, int line)
{
    Tavi::detail::LogCaught(file, line, std::runtime_error("Unknown exception catched"));
    Tavi::CExceptionImplEx<T> inner(file, line, CPkcs11ErrorIdSpec(236, 0));
    throw Tavi::CExceptionImplEx<T>(file, line, inner, CPkcs11ErrorIdSpec(-2, 0));
}
// Logs a caught failure at WARN; for destructors and other places that must not raise.
void LogOnly(const char* file, int line, const std::exception* e);
} // namespace detail

} // namespace QuorPKCS11

// Raise an engine error of class T: P11_THROW(CSession, CkRvSpec(rv)).
#define P11_THROW(T, spec) throw ::Tavi::CExceptionImplEx<T>(s_szTaviSourceFile, __LINE__, (spec))
// The catch frame of a guarded step: P11_TRY { ... } P11_CATCH(CSession, 117)
#define P11_TRY try
#define P11_CATCH(T, id)                                                                                               \
    catch (const std::exception& p11Caught)                                                                            \
    {                                                                                                                  \
        ::QuorPKCS11::detail::Rewrap<T>(s_szTaviSourceFile, __LINE__, p11Caught, (id));                               \
    }                                                                                                                  \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        ::QuorPKCS11::detail::RewrapUnknown<T>(s_szTaviSourceFile, __LINE__);                                          \
    }
// The same frame for places that only log (destructors).
#define P11_CATCH_LOG                                                                                                  \
    catch (const std::exception& p11Caught)                                                                            \
    {                                                                                                                  \
        ::QuorPKCS11::detail::LogOnly(s_szTaviSourceFile, __LINE__, &p11Caught);                                      \
    }                                                                                                                  \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        ::QuorPKCS11::detail::LogOnly(s_szTaviSourceFile, __LINE__, nullptr);                                         \
    }
