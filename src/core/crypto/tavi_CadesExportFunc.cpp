#include "core/crypto/tavi_CadesExportFunc.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

TAVI_SOURCE_FILE("src/crypto/tavi_CadesExportFunc")

namespace Tavi::Crypto {

#define VELMORA_CADES_DEFINE(name) PFN_##name CCadesExportFunc::name = nullptr;
VELMORA_CADES_ENTRY_POINTS(VELMORA_CADES_DEFINE)
#undef VELMORA_CADES_DEFINE

namespace {

void* g_module = nullptr;

// Load and free run one at a time; the pointers are read without a lock once loaded.
std::mutex& LoaderLock()
{
    static std::mutex lock;
    return lock;
}

bool IsFile(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

void ClearEntryPoints()
{
#define VELMORA_CADES_CLEAR(name) CCadesExportFunc::name = nullptr;
    VELMORA_CADES_ENTRY_POINTS(VELMORA_CADES_CLEAR)
#undef VELMORA_CADES_CLEAR
}

// Resolves in table order; the first missing one raises ERROR_PROC_NOT_FOUND and leaves the later
// pointers as they are.
void ResolveEntryPoints(void* module)
{
#define VELMORA_CADES_RESOLVE(name)                                                                               \
    {                                                                                                             \
        void* symbol = dlsym(module, #name);                                                                      \
        CCadesExportFunc::name = reinterpret_cast<PFN_##name>(symbol);                                           \
        if (!symbol)                                                                                              \
            TAVI_THROW(CCadesExportFunc, CErrorIdSpec(static_cast<int>(ERROR_PROC_NOT_FOUND), 2),                 \
                       Tavi::ToWide(std::string("CAdES library entry point missing: ") + #name));                 \
    }
    VELMORA_CADES_ENTRY_POINTS(VELMORA_CADES_RESOLVE)
#undef VELMORA_CADES_RESOLVE
}

} // namespace

std::vector<std::filesystem::path> CCadesExportFunc::CandidatePaths(const std::wstring& folder)
{
    std::vector<std::filesystem::path> out;
    if (!folder.empty()) {
        const std::filesystem::path given(velmora::win::WideToUtf8(folder));
        if (given.is_absolute())
            out.push_back(given / kCadesLibraryFile);
        else
            LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                      L"The CAdES library folder is not absolute and is not searched: \"" + folder + L"\"");
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CCadesExportFunc::LoadCadesDll), &info) && info.dli_fname) {
        const std::filesystem::path module(info.dli_fname);
        if (module.is_absolute()) {
            out.push_back(module.parent_path() / kCadesLibraryFile);
            out.push_back(module.parent_path() / "velmora" / kCadesLibraryFile);
        }
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        out.push_back(self.parent_path().parent_path() / "lib" / kCadesLibraryFile);
        out.push_back(self.parent_path().parent_path() / "lib" / "velmora" / kCadesLibraryFile);
    }
#ifdef VELMORA_INSTALLED_CADES_DIR
    out.push_back(std::filesystem::path(VELMORA_INSTALLED_CADES_DIR) / kCadesLibraryFile);
#endif
    return out;
}

void CCadesExportFunc::LoadCadesDll(const std::wstring& folder)
{
    TAVI_TRACE(L"CCadesExportFunc::LoadCadesDll()");
    TAVI_TRY
    {
        std::lock_guard<std::mutex> guard(LoaderLock());
        if (!g_module) {
            std::string failures;
            for (const std::filesystem::path& candidate : CandidatePaths(folder)) {
                if (!IsFile(candidate))
                    continue;
                // An absolute path: the dynamic loader's search (and the working folder) take no part.
                g_module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (g_module) {
                    LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_DEBUG,
                              L"The CAdES library was loaded from \"" + velmora::win::Utf8ToWide(candidate.string()) +
                                  L"\".");
                    break;
                }
                const char* why = dlerror();
                failures += candidate.string() + ": " + (why ? why : "cannot be loaded") + "; ";
            }
            if (!g_module)
                TAVI_THROW(CCadesExportFunc, CErrorIdSpec(static_cast<int>(ERROR_MOD_NOT_FOUND), 2),
                           Tavi::ToWide(failures.empty() ? std::string("no CAdES library file found") : failures));
        }
        ResolveEntryPoints(g_module);
    }
    TAVI_CATCH_WRAP(CCadesExportFunc, 533, std::wstring())
}

BOOL CCadesExportFunc::IsLoadCadesDll()
{
    TAVI_TRACE(L"CCadesExportFunc::IsLoadCadesDll()");
    return g_module != nullptr ? TRUE : FALSE;
}

BOOL CCadesExportFunc::FreeCadesDll()
{
    TAVI_TRACE(L"CCadesExportFunc::FreeCadesDll()");
    std::lock_guard<std::mutex> guard(LoaderLock());
    // The entry points go with the module: none may be called into an unloaded library.
    ClearEntryPoints();
    if (!g_module)
        return FALSE;
    const int result = dlclose(g_module);
    g_module = nullptr;
    return result == 0 ? TRUE : FALSE;
}

} // namespace Tavi::Crypto
