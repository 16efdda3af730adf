// CCertChainElements: the elements of a simple chain in chain order, and on request a contiguous
// array of their CERT_CHAIN_ELEMENT records.
#pragma once

#include "core/chain/tavi_CertChainElement.h"
#include "core/xml/tavi_XMLSerialization.h"

#include <list>
#include <vector>

namespace Tavi::Crypto {

class CCertChainElements : public CXMLSerialization, public std::list<CCertChainElement> {
public:
    CCertChainElements() = default;
    CCertChainElements(DWORD count, PCERT_CHAIN_ELEMENT* elements);
    CCertChainElements(const CCertChainElements& other);
    CCertChainElements& operator=(const CCertChainElements& other);
    ~CCertChainElements() override;

    // Copies the list (the record array is rebuilt only by BuildRawArray).
    virtual void Assign(const CCertChainElements& other);
    // Updates each element's record and copies it into the array.
    virtual void BuildRawArray();
    // One element per entry (a null entry gives an empty element); a count with a null array
    // raises 32000.
    virtual void Set(DWORD count, PCERT_CHAIN_ELEMENT* elements);

    // Null before BuildRawArray or for an empty list.
    CERT_CHAIN_ELEMENT* GetRawArray() { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    DWORD GetRawCount() const { return static_cast<DWORD>(m_buffer.size()); }

private:
    std::vector<CERT_CHAIN_ELEMENT> m_buffer;
};

} // namespace Tavi::Crypto
