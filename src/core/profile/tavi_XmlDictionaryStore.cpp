#include "core/profile/tavi_XmlDictionaryStore.h"

#include "platform/win/unicode.h"

#include <utility>
#include <vector>

TAVI_SOURCE_FILE("src/profile/tavi_XmlDictionaryStore")

namespace Tavi::TaviProfile {

CXmlOidsDictionaryStore::CXmlOidsDictionaryStore() : CXmlOidsDictionaryStore(std::wstring()) {}

CXmlOidsDictionaryStore::CXmlOidsDictionaryStore(const std::wstring& path)
    : CXmlStoreFile<CXmlOidsDictionaryStore>(s_szTaviSourceFile, 580, path)
{
}

CXmlOidsDictionaryStore::~CXmlOidsDictionaryStore() = default;

void CXmlOidsDictionaryStore::Load()
{
    LoadDocument(
        "DictionaryStore",
        [&](const CXMLNode& root) {
            std::vector<CTaviDictionary> dictionaries;
            for (const CXMLNode* group : root.GetChildren()) {
                int type = 0;
                if (group->GetName() == "SignUsage")
                    type = SIGN_USAGE;
                else if (group->GetName() == "Unknown")
                    type = kUnknownDictionaryType;
                else
                    continue;
                for (const CXMLNode* element : group->GetChildren()) {
                    CTaviDictionary dictionary;
                    dictionary.ReadFromXML(*element);
                    dictionary.SetType(type);
                    dictionaries.push_back(std::move(dictionary));
                }
            }
            m_dictionaries = std::move(dictionaries);
        },
        [&] { m_dictionaries.clear(); });
}

void CXmlOidsDictionaryStore::Save()
{
    CXMLEngineLibXML2 document;
    document.SetName("DictionaryStore");
    const std::uint32_t count = GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        CTaviDictionary dictionary;
        GetDictionary(i, dictionary);
        CXMLNode element(velmora::win::WideToUtf8(DictionaryTypeName(dictionary.GetType())), L"");
        dictionary.WriteToXMLTree(element);
        document.AddChild(element);
    }
    SaveDocument(document);
}

} // namespace Tavi::TaviProfile
