// CCertChainElements: the element list of a simple chain.
#include "core/chain/tavi_CertChainElements.h"

#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/crypto/tavi_CertificateChain")

namespace Tavi::Crypto {

CCertChainElements::CCertChainElements(DWORD count, PCERT_CHAIN_ELEMENT* elements)
{
    Set(count, elements);
}

CCertChainElements::CCertChainElements(const CCertChainElements& other) : CXMLSerialization(other), std::list<CCertChainElement>()
{
    Assign(other);
}

CCertChainElements& CCertChainElements::operator=(const CCertChainElements& other)
{
    if (this != &other) {
        Assign(other);
    }
    return *this;
}

CCertChainElements::~CCertChainElements() = default;

void CCertChainElements::Assign(const CCertChainElements& other)
{
    if (this != &other) {
        std::list<CCertChainElement>::operator=(other);
        m_buffer.clear();
    }
}

void CCertChainElements::BuildRawArray()
{
    m_buffer.clear();
    m_buffer.reserve(size());
    for (CCertChainElement& element : *this) {
        element.UpdateRaw();
        m_buffer.push_back(element.GetRawElement());
    }
}

void CCertChainElements::Set(DWORD count, PCERT_CHAIN_ELEMENT* elements)
{
    clear();
    m_buffer.clear();
    if (count != 0 && elements == nullptr) {
        TAVI_THROW(CCertChainElements, CErrorIdSpec(32000, 0));
    }
    for (DWORD i = 0; i < count; ++i) {
        emplace_back(elements[i]);
    }
}

} // namespace Tavi::Crypto
