// The signers of a held message: constructing, reading and listing them.
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_Signer.h"

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

using Crypto::CSigner;

CSigner& CSignedData::ConstructSigner(CSigner& signer) const
{
    signer = CSigner(&m_message);
    return signer;
}

void CSignedData::GetSigner(std::uint32_t index, CSigner& signer) const
{
    TAVI_TRY
    {
        if (index >= GetSignerCount())
            TAVI_THROW(CSignedData, CErrorIdSpec(221, 0));
        signer.LoadFromMessage(m_message, index, m_detached != 0, m_detachedContentFile);
        // The digest ran over the content only when the content was at hand.
        const bool contentRead = !m_detached || !m_detachedContentFile.empty();
        if (contentRead && m_contentDigests.Has(signer.GetHashAlgorithm()))
            signer.SetContentDigest(m_contentDigests.Value(signer.GetHashAlgorithm()));
        signer.SetDataFileName(m_detachedContentFile.empty() ? m_contentFile : m_detachedContentFile);
    }
    TAVI_CATCH_WRAP(CSignedData, 220, std::wstring())
}

std::uint32_t CSignedData::GetSigners(std::vector<CSigner>& signers) const
{
    TAVI_TRY
    {
        std::uint32_t count = 0;
        m_message.GetSignerCount(&count);
        for (std::uint32_t i = 0; i < count; ++i) {
            CSigner signer;
            ConstructSigner(signer);
            GetSigner(i, signer);
            signers.push_back(signer);
        }
        return count;
    }
    TAVI_CATCH_WRAP(CSignedData, 228, std::wstring())
}

} // namespace Tavi
