#include "core/pkirequest/tavi_XMLPKIRequestStore.h"

#include "core/pkirequest/tavi_XMLPKIRequest.h"

#include <utility>
#include <vector>

TAVI_SOURCE_FILE("src/pkirequest/TAVI_XMLPKIRequestStore")

namespace Tavi::TaviPKIRequest {

CXMLPKIRequestStore::CXMLPKIRequestStore() : CXMLPKIRequestStore(std::wstring()) {}

CXMLPKIRequestStore::CXMLPKIRequestStore(const std::wstring& path)
    : CXmlStoreFile<CXMLPKIRequestStore>(s_szTaviSourceFile, 147, path)
{
}

CXMLPKIRequestStore::~CXMLPKIRequestStore() = default;

void CXMLPKIRequestStore::Load()
{
    LoadDocument(
        "PKIRequestStore",
        [&](const CXMLNode& root) {
            std::vector<CTaviPKIRequest> requests;
            for (const CXMLNode* list : root.GetChildren()) {
                if (list->GetName() != "PKIRequests")
                    continue;
                for (const CXMLNode* item : list->GetChildren()) {
                    if (item->GetName() != "PKIRequest")
                        continue;
                    CXmlPKIRequest request;
                    request.ReadFromXML(*item);
                    requests.emplace_back(static_cast<const CTaviPKIRequest&>(request));
                }
            }
            m_requests = std::move(requests);
        },
        [&] { m_requests.clear(); });
}

void CXMLPKIRequestStore::Save()
{
    CXMLEngineLibXML2 document;
    document.SetName("PKIRequestStore");
    CXMLNode requests("PKIRequests", L"");
    std::uint32_t count = 0;
    GetCount(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        CXmlPKIRequest request;
        GetRequest(i, request);
        request.WriteToXMLTree(requests);
    }
    document.AddChild(requests);
    SaveDocument(document);
}

} // namespace Tavi::TaviPKIRequest
