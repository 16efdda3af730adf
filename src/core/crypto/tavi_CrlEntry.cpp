#include "core/crypto/tavi_CrlEntry.h"

#include "core/base/tavi_exception.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "platform/win/winerror.h"

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_CRL")

namespace Tavi::Crypto {

namespace {
constexpr int kEmptyEntry = 473;
}

CCrlEntry::CCrlEntry(const CRL_ENTRY* entry)
{
    Set(entry);
}

void CCrlEntry::Set(const CRL_ENTRY* entry)
{
    Clear();
    if (entry == nullptr)
        return;
    m_serialNumber = IntegerBlobToHexString(&entry->SerialNumber, L"%02X");
    m_revocationDate = entry->RevocationDate;
    m_extensions.Set(entry->cExtension, entry->rgExtension);
}

bool CCrlEntry::IsEmpty() const
{
    return m_serialNumber.empty();
}

void CCrlEntry::Clear()
{
    m_serialNumber.clear();
    m_revocationDate = FILETIME{};
    m_extensions.Set(0, nullptr);
}

void CCrlEntry::CheckNotEmpty() const
{
    if (IsEmpty())
        TAVI_THROW(CCrlEntry, CErrorIdSpec(kEmptyEntry, 0));
}

std::wstring CCrlEntry::GetSerialNumber() const
{
    CheckNotEmpty();
    return m_serialNumber;
}

FILETIME CCrlEntry::GetRevocationDate() const
{
    CheckNotEmpty();
    return m_revocationDate;
}

bool CCrlEntry::GetReasonCode(DWORD& reason) const
{
    CheckNotEmpty();
    for (const CCertExtension& ext : m_extensions) {
        if (ext.GetObjId() != "2.5.29.21")
            continue;
        CBlob decoded;
        CObjCoDec::DecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_CRL_REASON_CODE, ext.GetValue(), 0,
                                decoded);
        if (decoded.GetSize() != sizeof(DWORD))
            TAVI_THROW(CCrlEntry, CErrorIdSpec(static_cast<int>(ERROR_INVALID_DATA), 2));
        std::memcpy(&reason, decoded.GetData(), sizeof reason);
        return true;
    }
    return false;
}

} // namespace Tavi::Crypto
