// CXMLProfileStore: the profile store kept in one XML file.
//
//   <?xml version="1.0" encoding="utf-8" ?>
//   <ProfileStore>
//       <Profiles>
//           <Profile>...</Profile>            one per profile, in list order (CXmlProfile)
//           <DefaultProfileID>...</DefaultProfileID>
//       </Profiles>
//       <OIDsDictionary>                      the store's user OID dictionary (COids' form)
//           <OID><Value>1.2.3</Value><FriendlyName>...</FriendlyName></OID>
//       </OIDsDictionary>
//   </ProfileStore>
//
// Load replaces the list, the default profile ID and the user OID dictionary by the file's and
// clears the default-settings profile (the file holds none); profiles keep the file's order, equal
// IDs are not merged, a later "DefaultProfileID" wins, unknown elements are ignored. A file that
// cannot be read whole fails Load (147 around the cause: the file error, 459 for no XML or another
// root, 602 or 13 for a malformed value, with the element and profile named) and leaves the store
// empty; Save then refuses to replace that file (740) until a Load succeeds. Save writes through a
// temporary file renamed over the target. Other operations work in memory (CTaviProfileStore).
//
// Exceptions: CExceptionImplEx<CXMLProfileStore> (source "tavi_XMLProfileStore").
#pragma once

#include "core/profile/tavi_ProfileStore.h"
#include "core/profile/tavi_XmlStoreFile.h"

#include <string>

namespace Tavi::TaviProfile {

class CXMLProfileStore : public CTaviProfileStore, public CXmlStoreFile<CXMLProfileStore> {
public:
    CXMLProfileStore();
    explicit CXMLProfileStore(const std::wstring& path);
    ~CXMLProfileStore() override;
    // Copies the store's content; the file path stays.
    CXMLProfileStore& operator=(const CTaviProfileStore& other) override;

    void Load() override;
    void Close() override {}
    void Save() override;
};

} // namespace Tavi::TaviProfile
