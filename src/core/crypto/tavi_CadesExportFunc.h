// Tavi::Crypto::CCadesExportFunc: the loader of the CAdES library (libvelmora_cades.so). The
// library is loaded once per process, by absolute path only, and its 25 entry points are resolved
// into process-wide function pointers; the message layer calls the library only through them and
// tests each pointer before a call (a null one: error 534).
//
// Where the library is looked for, in order: the folder given, the folder of the module that holds
// the core (and its "velmora" sub-folder), <program folder>/../lib and ../lib/velmora (the build
// tree and an installation), and the installed library folder. The working folder is never read
// or changed, and no environment variable names the library.
#pragma once

#include "platform/cades/cades.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Tavi::Crypto {

class CCadesExportFunc {
public:
    // Loads the library unless it is loaded, then resolves every entry point in order. Failures
    // raise 533 around the Windows error (kind 2): 126 when no library file loads, 127 for a
    // missing entry point (the library stays loaded, the entry points before it stay set).
    static void LoadCadesDll(const std::wstring& folder);
    static BOOL IsLoadCadesDll();
    // Unloads the library and clears the module handle and every entry point. FALSE when nothing
    // was loaded.
    static BOOL FreeCadesDll();

    // The files LoadCadesDll tries, in order (absolute paths).
    static std::vector<std::filesystem::path> CandidatePaths(const std::wstring& folder);

#define VELMORA_CADES_POINTER(name) static PFN_##name name;
    VELMORA_CADES_ENTRY_POINTS(VELMORA_CADES_POINTER)
#undef VELMORA_CADES_POINTER
};

} // namespace Tavi::Crypto
