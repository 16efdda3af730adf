#include "core/profile/tavi_RegDictionaryStore.h"

#include "core/base/tavi_exception.h"
#include "core/profile/tavi_TaviProfile.h"

#include <list>

TAVI_SOURCE_FILE("src/profile/tavi_RegDictionaryStore")

namespace Tavi::TaviProfile {

namespace {

const RegFamilyIds kIds{s_szTaviSourceFile, 578, 579, 115, 117, 118, 17, 120, 121, 122, 123};

} // namespace

CRegDictionaryStore::CRegDictionaryStore() : CRegValueFamily<CRegDictionaryStore>(kIds, kStoreKeyPath) {}

CRegDictionaryStore::~CRegDictionaryStore()
{
    Close();
    CloseKey();
}

void CRegDictionaryStore::ReadValues(std::map<std::wstring, std::wstring>& values)
{
    std::vector<velmora::registry::NamedValue> all;
    CRegValueFamily::ReadValues(all);
    for (const auto& v : all)
        values[v.name] = velmora::registry::DecodeString(v.value.data.data(), v.value.data.size());
}

void CRegDictionaryStore::Load()
{
    TAVI_TRY
    {
        OpenStoreKey(L"");
        m_dictionaries.clear();
        std::list<std::wstring> names;
        ReadSubKeys(names);
        CloseKey();
        for (const auto& name : names) {
            LogAndGoOn(__LINE__, [&] {
                OpenStoreKey(name);
                std::map<std::wstring, std::wstring> values;
                ReadValues(values);
                CTaviDictionary dictionary;
                for (const auto& [valueName, text] : values)
                    dictionary[ToAnsi(valueName)] = text;
                dictionary.SetType(SameId(name, L"SignUsage") ? SIGN_USAGE : kUnknownDictionaryType);
                m_dictionaries.push_back(dictionary);
                CloseKey();
            });
            CloseKey();
        }
    }
    TAVI_CATCH_WRAP(CRegDictionaryStore, 580, std::wstring())
}

void CRegDictionaryStore::Save()
{
    TAVI_TRY
    {
        InTransaction(false, [&] {
            OpenKey(kRootKeyPath, L"");
            if (HasSubKey(L"DictionaryStore"))
                DeleteSubKey(L"DictionaryStore");
            CloseKey();
            OpenStoreKey(L"");
            CloseKey();
            for (std::uint32_t i = 0; i < GetCount(); ++i) {
                CTaviDictionary dictionary;
                GetDictionary(i, dictionary);
                OpenStoreKey(DictionaryTypeName(dictionary.GetType()));
                for (const auto& [oid, name] : dictionary)
                    WriteString(ToWide(oid), name);
                CloseKey();
            }
        });
    }
    TAVI_CATCH_WRAP(CRegDictionaryStore, 581, std::wstring())
}

} // namespace Tavi::TaviProfile
