#include "core/pkirequest/tavi_PKIRequestStore.h"

#include "core/base/tavi_exception.h"
#include "core/profile/tavi_TaviProfile.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("src/pkirequest/TAVI_PKIRequestStore")

namespace Tavi::TaviPKIRequest {

using TaviProfile::SameId;

CTaviPKIRequestStore::CTaviPKIRequestStore() = default;

CTaviPKIRequestStore::~CTaviPKIRequestStore() = default;

CTaviPKIRequestStore& CTaviPKIRequestStore::operator=(const CTaviPKIRequestStore& other)
{
    if (this != &other)
        m_requests = other.m_requests;
    return *this;
}

void CTaviPKIRequestStore::Clear()
{
    m_requests.clear();
}

std::uint32_t CTaviPKIRequestStore::GetCount(std::uint32_t& count) const
{
    count = static_cast<std::uint32_t>(m_requests.size());
    return count;
}

CTaviPKIRequest& CTaviPKIRequestStore::GetRequest(std::uint64_t index, CTaviPKIRequest& out) const
{
    TAVI_TRY
    {
        if (index >= m_requests.size())
            TAVI_THROW(CTaviPKIRequestStore, CErrorIdSpec(478, 0));
        out = m_requests[index];
        return out;
    }
    TAVI_CATCH_WRAP(CTaviPKIRequestStore, 496, std::wstring())
}

void CTaviPKIRequestStore::Add(const CTaviPKIRequest& request)
{
    TAVI_TRY
    {
        if (!TaviProfile::IsUsableId(request.ID))
            TAVI_THROW(CTaviPKIRequestStore, CErrorIdSpec(ERROR_INVALID_PARAMETER, 2),
                       L"Request ID \"" + request.ID + L"\"");
        for (auto& r : m_requests) {
            if (SameId(r.ID, request.ID)) {
                r = request;
                return;
            }
        }
        m_requests.push_back(request);
    }
    TAVI_CATCH_WRAP(CTaviPKIRequestStore, 499, std::wstring())
}

void CTaviPKIRequestStore::RemoveAt(int index)
{
    TAVI_TRY
    {
        if (m_requests.empty())
            TAVI_THROW(CTaviPKIRequestStore, CErrorIdSpec(479, 0));
        if (index < 0 || static_cast<size_t>(index) >= m_requests.size())
            TAVI_THROW(CTaviPKIRequestStore, CErrorIdSpec(480, 0));
        m_requests.erase(m_requests.begin() + index);
    }
    TAVI_CATCH_WRAP(CTaviPKIRequestStore, 500, std::wstring())
}

void CTaviPKIRequestStore::Remove(const CTaviPKIRequest& request)
{
    TAVI_TRY
    {
        if (m_requests.empty())
            TAVI_THROW(CTaviPKIRequestStore, CErrorIdSpec(479, 0));
        for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
            if (SameId(it->ID, request.ID)) {
                m_requests.erase(it);
                return;
            }
        }
        TAVI_THROW(CTaviPKIRequestStore, CErrorIdSpec(480, 0));
    }
    TAVI_CATCH_WRAP(CTaviPKIRequestStore, 500, std::wstring())
}

} // namespace Tavi::TaviPKIRequest
