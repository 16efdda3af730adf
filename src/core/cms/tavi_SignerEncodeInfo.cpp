// CSigner::BuildSignerEncodeInfo: the signer description that the message session signs with.
#include "core/cms/tavi_Signer.h"

#include "core/base/tavi_exception.h"

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_Signer")

namespace Tavi::Crypto {

namespace {

constexpr int kErrorBuild = 452;

template <class T>
T* AllocRecords(CSmartBufferByte& buffer, size_t count)
{
    return reinterpret_cast<T*>(buffer.Alloc(count * sizeof(T), true));
}

char* CopyText(CSmartBufferByte& buffer, const std::string& text)
{
    auto* copy = reinterpret_cast<char*>(buffer.Alloc(text.size() + 1, true));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Fills entry from the attribute: the OID and every value copied into the buffer.
void LayAttribute(CSmartBufferByte& buffer, const CCryptAttribute& attribute, CRYPT_ATTRIBUTE& entry)
{
    entry.pszObjId = CopyText(buffer, attribute.GetObjId());
    entry.cValue = static_cast<DWORD>(attribute.size());
    entry.rgValue = AllocRecords<CRYPT_ATTR_BLOB>(buffer, attribute.size());
    DWORD i = 0;
    for (const CCryptBlob& value : attribute) {
        const CBlob& bytes = value.GetBlob();
        entry.rgValue[i].cbData = static_cast<DWORD>(bytes.size());
        entry.rgValue[i].pbData = buffer.AllocCopy(bytes);
        ++i;
    }
}

} // namespace

PCMSG_SIGNER_ENCODE_INFO CSigner::BuildSignerEncodeInfo(CSmartBufferByte& buffer, PCERT_INFO certInfo,
                                                        HCRYPTPROV provider, DWORD keySpec) const
{
    TAVI_TRY
    {
        const CCryptAttributes authenticated = BuildAuthenticatedAttributes();
        auto* info = AllocRecords<CMSG_SIGNER_ENCODE_INFO>(buffer, 1);
        info->cbSize = sizeof(CMSG_SIGNER_ENCODE_INFO);
        info->pCertInfo = certInfo;
        info->hCryptProv = provider;
        info->dwKeySpec = keySpec;
        info->HashAlgorithm.pszObjId = CopyText(buffer, m_strHashAlgorithm);
        info->pvHashAuxInfo = nullptr;

        // Room for the signer's own attributes (at most 7) and the caller's.
        info->rgAuthAttr = AllocRecords<CRYPT_ATTRIBUTE>(buffer, m_signedAttributes.size() + 8);
        info->cAuthAttr = 0;
        for (const CCryptAttribute& attribute : authenticated)
            LayAttribute(buffer, attribute, info->rgAuthAttr[info->cAuthAttr++]);

        info->rgUnauthAttr = AllocRecords<CRYPT_ATTRIBUTE>(buffer, m_unsignedAttributes.size());
        info->cUnauthAttr = 0;
        for (const CCryptAttribute& attribute : m_unsignedAttributes)
            LayAttribute(buffer, attribute, info->rgUnauthAttr[info->cUnauthAttr++]);
        return info;
    }
    TAVI_CATCH_WRAP(CSigner, kErrorBuild, std::wstring())
}

} // namespace Tavi::Crypto
