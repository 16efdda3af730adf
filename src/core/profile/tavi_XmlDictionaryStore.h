// CXmlOidsDictionaryStore: the dictionary store kept in one XML file.
//
//   <?xml version="1.0" encoding="utf-8" ?>
//   <DictionaryStore>
//       <SignUsage>                  one per SIGN_USAGE dictionary, in list order
//           <OIDs>
//               <OID><Value>1.2.3</Value><FriendlyName>...</FriendlyName></OID>
//           </OIDs>
//       </SignUsage>
//       <Unknown>...</Unknown>       one per dictionary of any other type
//   </DictionaryStore>
//
// Load reads every child of a "SignUsage" element as a SIGN_USAGE dictionary and every child of
// an "Unknown" element as a dictionary of kUnknownDictionaryType, in document order, so that a
// load and a save keep all of a file (other children of the root are ignored). A dictionary
// element that COids refuses (597), a missing or unreadable file, text that is no XML or another
// root (459) fail Load with 580 around the cause and leave the list empty; Save then refuses to
// replace that file (740) until a Load succeeds. Save writes through a temporary file renamed
// over the target; failures of the XML layer pass unchanged.
//
// Exceptions: CExceptionImplEx<CXmlOidsDictionaryStore> (source "tavi_XmlDictionaryStore").
#pragma once

#include "core/profile/tavi_DictionaryStore.h"
#include "core/profile/tavi_XmlStoreFile.h"

#include <string>

namespace Tavi::TaviProfile {

class CXmlOidsDictionaryStore : public COidsDictionaryStore, public CXmlStoreFile<CXmlOidsDictionaryStore> {
public:
    CXmlOidsDictionaryStore();
    explicit CXmlOidsDictionaryStore(const std::wstring& path);
    ~CXmlOidsDictionaryStore() override;
    using COidsDictionaryStore::operator=;

    void Load() override;
    void Close() override {}
    void Save() override;
};

} // namespace Tavi::TaviProfile
