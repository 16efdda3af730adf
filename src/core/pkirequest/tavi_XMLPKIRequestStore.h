// CXMLPKIRequestStore: the certificate request store kept in one XML file.
//
//   <?xml version="1.0" encoding="utf-8" ?>
//   <PKIRequestStore>
//       <PKIRequests>
//           <PKIRequest>...</PKIRequest>      one per request, in list order (CXmlPKIRequest)
//       </PKIRequests>
//   </PKIRequestStore>
//
// Load replaces the list by the requests of every "PKIRequests" element, in document order
// (other children are ignored at both levels; equal IDs are kept). A file that cannot be read
// whole (missing, no XML or another root: 459, a malformed request: 602 or 13) fails Load with
// 147 around the cause and leaves the list empty; Save then refuses to replace that file (740)
// until a Load succeeds. Save writes through a temporary file renamed over the target; failures
// of the records and of the XML layer pass unchanged.
//
// Exceptions: CExceptionImplEx<CXMLPKIRequestStore> (source "TAVI_XMLPKIRequestStore").
#pragma once

#include "core/pkirequest/tavi_PKIRequestStore.h"
#include "core/profile/tavi_XmlStoreFile.h"

#include <string>

namespace Tavi::TaviPKIRequest {

class CXMLPKIRequestStore : public CTaviPKIRequestStore, public CXmlStoreFile<CXMLPKIRequestStore> {
public:
    CXMLPKIRequestStore();
    explicit CXMLPKIRequestStore(const std::wstring& path);
    ~CXMLPKIRequestStore() override;
    using CTaviPKIRequestStore::operator=;

    void Load() override;
    void Close() override {}
    void Save() override;
};

} // namespace Tavi::TaviPKIRequest
