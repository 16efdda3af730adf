#include "comlib/SkziDictionary.h"

#include "comlib/QuorCryptoModule.h"
#include "core/base/tavi_blob.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "platform/win/locations.h"

#include <stdexcept>

TAVI_SOURCE_FILE("comlib/SkziDictionary")

namespace {

void AppendChildTexts(const Tavi::CXMLNode& list, const char* itemName, std::list<std::wstring>& out)
{
    for (const Tavi::CXMLNode* item : list.GetChildren())
        if (item && item->GetName() == itemName)
            out.push_back(item->GetValue());
}

CSkziElement ReadEntry(const Tavi::CXMLNode& skzi)
{
    CSkziElement entry;
    for (const Tavi::CXMLNode* child : skzi.GetChildren()) {
        if (!child)
            continue;
        if (child->GetName() == "Name")
            entry.m_name = child->GetValue();
        else if (child->GetName() == "Versions")
            AppendChildTexts(*child, "Version", entry.m_versions);
        else if (child->GetName() == "Keywords")
            AppendChildTexts(*child, "Keyword", entry.m_keywords);
    }
    return entry;
}

} // namespace

CSkziElement::CSkziElement(std::wstring name, std::list<std::wstring> versions, std::list<std::wstring> keywords)
    : m_name(std::move(name)), m_versions(std::move(versions)), m_keywords(std::move(keywords))
{
}

CSkziDictionary::CSkziDictionary()
{
    LoadOrBuiltIn(DefaultFile());
}

CSkziDictionary::CSkziDictionary(const std::filesystem::path& file)
{
    LoadOrBuiltIn(file);
}

CSkziDictionary::~CSkziDictionary() = default;

std::filesystem::path CSkziDictionary::DefaultFile()
{
    return velmora::win::UserDataDir() / "misc" / "SKZI.xml";
}

void CSkziDictionary::LoadOrBuiltIn(const std::filesystem::path& file)
{
    try {
        Load(file);
    } catch (const std::exception& e) {
        Tavi::LogException(s_szTaviSourceFile, __LINE__, QuorCryptoLogger(), Tavi::LOG_ERROR, e);
    } catch (...) {
        Tavi::LogException(s_szTaviSourceFile, __LINE__, QuorCryptoLogger(), Tavi::LOG_ERROR,
                           std::runtime_error("Unknown exception catched"));
    }
    if (empty()) {
        emplace_back(L"КриптоПро CSP", std::list<std::wstring>{L"3.6"},
                     std::list<std::wstring>{L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider"});
        emplace_back(L"SignalCom CSP", std::list<std::wstring>{L"2.2.0.1", L"3.3"},
                     std::list<std::wstring>{L"Signal-COM ECGOST Cryptographic Provider",
                                             L"Signal-COM CPGOST Cryptographic Provider",
                                             L"Signal-COM Enhanced Cryptographic Provider",
                                             L"Signal-COM Special Cryptographic Provider"});
    }
}

void CSkziDictionary::Load(const std::filesystem::path& file)
{
    clear();
    Tavi::CBlob content;
    content.LoadFromFile(Tavi::ToWide(file.string()));
    Tavi::CXMLEngineLibXML2 xml;
    xml.Parse(std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize()));
    if (xml.GetName() != "KnownSKZI")
        return;
    for (const Tavi::CXMLNode* child : xml.GetChildren())
        if (child && child->GetName() == "SKZI")
            push_back(ReadEntry(*child));
}

bool CSkziDictionary::Find(std::wstring providerName, CSkziElement& found) const
{
    for (const CSkziElement& entry : *this)
        for (const std::wstring& keyword : entry.m_keywords)
            if (providerName.find(keyword) != std::wstring::npos) {
                found = entry;
                return true;
            }
    return false;
}
