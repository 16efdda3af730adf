#include "core/cms/tavi_AuxilaryParams.h"

#include "core/base/tavi_exception.h"
#include "platform/win/lasterror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_LowLevelMessage")

namespace Tavi::Crypto {

void CAuxilaryParams::CallTimeStampCallback(const std::wstring& file, CBlob& token) const
{
    if (m_pfnTimeStamp == nullptr)
        TAVI_THROW(CAuxilaryParams, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
    m_pfnTimeStamp(m_pContext, file, token);
}

} // namespace Tavi::Crypto
