// The CryptoAPI back end of CSignedData::Sign: keys of our CryptoAPI-compatible providers sign
// through the message session's encode side (new and co-signatures, signature time stamps, CAdES).
// Until the message session can encode, these paths refuse with ERROR_NOT_SUPPORTED (kind 2).
#include "core/cms/tavi_SignedDataSign.h"

#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

namespace {

[[noreturn]] void NotSupportedYet(const wchar_t* what)
{
    TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(ERROR_NOT_SUPPORTED), 2),
               FormatString(L"%ls with a key of a CryptoAPI-compatible provider is not supported yet", what));
}

} // namespace

void CSignedData::SignNewCapi(CSignRequest&) { NotSupportedYet(L"A new signature"); }

void CSignedData::CoSignCapi(CSignRequest&) { NotSupportedYet(L"A co-signature"); }

void CSignedData::SignNewCades(CSignRequest&) { NotSupportedYet(L"A CAdES signature"); }

void CSignedData::CoSignCades(CSignRequest&) { NotSupportedYet(L"A CAdES co-signature"); }

} // namespace Tavi
