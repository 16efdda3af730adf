#include "core/profile/tavi_XMLProfileStore.h"

#include "core/profile/tavi_XmlProfile.h"

#include <utility>
#include <vector>

TAVI_SOURCE_FILE("src/profile/tavi_XMLProfileStore")

namespace Tavi::TaviProfile {

CXMLProfileStore::CXMLProfileStore() : CXMLProfileStore(std::wstring()) {}

CXMLProfileStore::CXMLProfileStore(const std::wstring& path)
    : CXmlStoreFile<CXMLProfileStore>(s_szTaviSourceFile, 147, path)
{
}

CXMLProfileStore::~CXMLProfileStore() = default;

CXMLProfileStore& CXMLProfileStore::operator=(const CTaviProfileStore& other)
{
    CTaviProfileStore::operator=(other);
    return *this;
}

void CXMLProfileStore::Load()
{
    LoadDocument(
        "ProfileStore",
        [&](const CXMLNode& root) {
            std::vector<CTaviProfile> profiles;
            std::wstring defaultId;
            Crypto::COids oids;
            for (const CXMLNode* child : root.GetChildren()) {
                if (child->GetName() == "Profiles") {
                    for (const CXMLNode* item : child->GetChildren()) {
                        if (item->GetName() == "Profile") {
                            CXmlProfile profile;
                            profile.ReadFromXML(*item);
                            profiles.emplace_back(static_cast<const CTaviProfile&>(profile));
                        } else if (item->GetName() == "DefaultProfileID") {
                            defaultId = item->GetValue();
                        }
                    }
                } else if (child->GetName() == "OIDsDictionary") {
                    oids.ReadFromXML(*child);
                }
            }
            Clear();
            m_profiles = std::move(profiles);
            m_defaultProfileID = std::move(defaultId);
            m_userOids.SetOids(oids);
            m_loaded = 1;
        },
        [&] { Clear(); });
}

void CXMLProfileStore::Save()
{
    CXMLEngineLibXML2 document;
    document.SetName("ProfileStore");
    CXMLNode profiles("Profiles", L"");
    for (const CTaviProfile& profile : m_profiles)
        CXmlProfile(profile).WriteToXMLTree(profiles);
    profiles.AddChild(CXMLNode("DefaultProfileID", m_defaultProfileID));
    document.AddChild(profiles);
    m_userOids.GetOids().WriteToXMLTree(document);
    document.GetLastChild()->SetName("OIDsDictionary");
    SaveDocument(document);
}

} // namespace Tavi::TaviProfile
