// CTaviPKIRequestStore: an ordered list of certificate request records (copies owned by the
// store), the base of the registry and XML request stores, which add loading, closing and saving.
// Records are found by ID, compared without regard to case (an ID names a registry key); the
// first match wins. The list may hold two records with one ID (an XML file can carry them).
//
// Failures are CExceptionImplEx<CTaviPKIRequestStore>: GetRequest 496 around 478 (index out of
// range), Add 499 (around 87 for an ID that cannot name one key: empty, with '\', or too long),
// RemoveAt / Remove 500 around 479 (empty list) or 480 (bad index, no such ID); anything that is
// not a std::exception gives -2 around 236.
#pragma once

#include "core/pkirequest/tavi_PKIRequest.h"

#include <cstdint>
#include <vector>

namespace Tavi::TaviPKIRequest {

class CTaviPKIRequestStore {
public:
    CTaviPKIRequestStore();
    CTaviPKIRequestStore(const CTaviPKIRequestStore&) = default;
    virtual ~CTaviPKIRequestStore();
    virtual CTaviPKIRequestStore& operator=(const CTaviPKIRequestStore& other);

    virtual void Load() = 0;
    virtual void Close() = 0;
    virtual void Save() = 0;

    virtual void Clear();
    virtual std::uint32_t GetCount(std::uint32_t& count) const;
    virtual CTaviPKIRequest& GetRequest(std::uint64_t index, CTaviPKIRequest& out) const;
    // Replaces the first record with the same ID in place, else appends a copy.
    virtual void Add(const CTaviPKIRequest& request);
    virtual void RemoveAt(int index);
    virtual void Remove(const CTaviPKIRequest& request);

protected:
    std::vector<CTaviPKIRequest> m_requests;
};

} // namespace Tavi::TaviPKIRequest
