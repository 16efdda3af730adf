// CRegDictionaryStore: the dictionary store in the current user's registry.
//
//   SOFTWARE\QUOR Fenwick\Harbinor\DictionaryStore
//       SignUsage\   the entries of the SIGN_USAGE dictionaries: one REG_SZ per OID (name = the
//                    OID, data = the friendly name)
//       Unknown\     the entries of dictionaries of any other type
//
// Load lists every sub-key as one dictionary (SIGN_USAGE for "SignUsage", compared without
// regard to case as key names are; kUnknownDictionaryType for any other name) and reads values of
// any size; data under two bytes is an empty name. A sub-key that fails is skipped with a WARN
// line. Save replaces the key's content by the list in one registry transaction: it writes all of
// it or leaves the old content whole; a store never loaded starts from an empty key. Dictionaries
// of the same name share one sub-key (a later friendly name wins).
//
// Failures: CExceptionImplEx<CRegDictionaryStore> (source "tavi_RegDictionaryStore"): Load 580,
// Save 581; OpenKey 578, OpenStoreKey 579, ReadSubKeys 17, DeleteSubKey 120, WriteString 121.
#pragma once

#include "core/profile/tavi_DictionaryStore.h"
#include "core/system/tavi_RegValueFamily.h"

#include <map>
#include <string>

namespace Tavi::TaviProfile {

class CRegDictionaryStore : public COidsDictionaryStore, public CRegValueFamily<CRegDictionaryStore> {
public:
    CRegDictionaryStore();
    ~CRegDictionaryStore() override;
    using COidsDictionaryStore::operator=;

    void Load() override;
    void Close() override {}
    void Save() override;

    // The values of the open key: name -> text up to the first NUL (any size).
    void ReadValues(std::map<std::wstring, std::wstring>& values);

    static constexpr const wchar_t* kStoreKeyPath = L"SOFTWARE\\QUOR Fenwick\\Harbinor\\DictionaryStore";
    static constexpr const wchar_t* kRootKeyPath = L"SOFTWARE\\QUOR Fenwick\\Harbinor";
};

} // namespace Tavi::TaviProfile
