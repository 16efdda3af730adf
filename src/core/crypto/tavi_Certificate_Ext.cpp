// CCertificate: extensions, key usage, names by CertGetNameStringW and context properties.
#include "core/crypto/tavi_Certificate.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_AltName.h"
#include "core/crypto/tavi_CertPolicies.h"
#include "core/crypto/tavi_NameConstraints.h"
#include "core/crypto/tavi_PKIKeyUsage.h"
#include "core/crypto/tavi_Provider.h"
#include "core/base/tavi_charset.h"
#include "platform/capi/algid.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/asn1_der.h"
#include "platform/capi/cert_extension.h"
#include "platform/capi/cert_name_string.h"
#include "platform/capi/context_property.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <cstring>
#include <set>

TAVI_SOURCE_FILE("src/crypto/tavi_Certificate")

namespace Tavi::Crypto {

namespace {
constexpr int kEnhancedKeyUsageWrap = 419;
constexpr int kIntendedKeyUsageWrap = 420;
constexpr int kNameStringWrap = 421;
constexpr int kGetPropertyWrap = 422;
constexpr int kAddUsageWrap = 425;
constexpr int kPropertyWrap = 426;
constexpr int kFindExtensionWrap = 451;
constexpr int kEngineCryptoApi = 1;

[[noreturn]] void RaiseLastError()
{
    TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}

[[noreturn]] void RaiseInvalidParameter()
{
    TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
}

// The ids whose value is handed over as a CRYPT_DATA_BLOB by the blob form of
// SetCertificateContextProperty.
bool IsDataBlobProperty(DWORD id)
{
    static const std::set<DWORD> ids = {3,  4,  9,  10, 11, 12, 13, 15, 16, 19, 20, 21,
                                        22, 23, 24, 25, 26, 28, 29, 30, 64, 65};
    return ids.count(id) != 0;
}

// The legacy basic constraints (2.5.29.10): subjectType BIT STRING (bit 0: CA), pathLenConstraint.
void DecodeLegacyBasicConstraints(const CBlob& der, CBasicConstraints2& out)
{
    using namespace capi::der;
    try {
        Reader r(ParseTop(der.GetData(), der.GetSize(), kSequence));
        Bytes bits;
        DWORD unused = 0;
        BitStringValue(r.Expect(kBitString), bits, unused);
        const BOOL ca = !bits.empty() && (bits[0] & 0x80) != 0;
        Element e;
        if (r.NextIf(kInteger, e)) {
            out.Set(ca, TRUE, UInt32Value(e));
        } else {
            out.Set(ca, FALSE, 0);
        }
    } catch (const Failure& f) {
        out.Clear();
        TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(f.hr), 2));
    }
}
// The name of the provider that holds the certificate's private key (opened silently).
std::wstring DefaultProviderName(PCCERT_CONTEXT context)
{
    HCRYPTPROV handle = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &handle, nullptr, &callerFree))
        TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(GetLastError()), 2),
                   L"CryptAcquireCertificatePrivateKey() failed");
    CProvider provider;
    if (callerFree)
        provider.Attach(handle); // released with the object
    else
        provider = handle;
    CBlob name;
    provider.GetProvParam(PP_NAME, name, 0);
    std::string narrow(reinterpret_cast<const char*>(name.GetData()), name.GetSize());
    narrow = narrow.substr(0, narrow.find('\0'));
    return ToWide(narrow);
}
} // namespace

PCERT_EXTENSION CCertificate::FindExtension(const std::string& oid) const
{
    TAVI_TRACE(L"FindExtension");
    TAVI_TRY
    {
        const CERT_INFO* info = GetCertContext(true)->pCertInfo;
        return CertFindExtension(oid.c_str(), info->cExtension, info->rgExtension);
    }
    TAVI_CATCH_WRAP(CCertificate, kFindExtensionWrap, std::wstring())
}

namespace {
// The value of the first of the OIDs the certificate has, or false.
bool ExtensionValue(const CCertificate& cert, std::initializer_list<const char*> oids, CBlob& value,
                    std::string* found = nullptr)
{
    for (const char* oid : oids) {
        if (const CERT_EXTENSION* ext = cert.FindExtension(oid)) {
            value.Assign(ext->Value.pbData, ext->Value.cbData);
            if (found)
                *found = oid;
            return true;
        }
    }
    return false;
}
} // namespace

bool CCertificate::GetCertificatePolicies(CCertificatePolicies& policies) const
{
    TAVI_TRACE(L"GetCertificatePolicies");
    TAVI_TRY
    {
        CBlob value;
        if (!ExtensionValue(*this, {"2.5.29.32"}, value))
            return false;
        policies.Decode(value);
        return true;
    }
    TAVI_CATCH(CCertificate)
}

bool CCertificate::GetSubjectAltName(CCertAltNameInfo& names) const
{
    TAVI_TRACE(L"GetSubjectAltName");
    TAVI_TRY
    {
        CBlob value;
        if (!ExtensionValue(*this, {"2.5.29.17", "2.5.29.7"}, value))
            return false;
        names.Decode(value);
        return true;
    }
    TAVI_CATCH(CCertificate)
}

bool CCertificate::GetBasicConstraints(CBasicConstraints2& constraints) const
{
    TAVI_TRACE(L"GetBasicConstraints");
    TAVI_TRY
    {
        CBlob value;
        std::string oid;
        if (!ExtensionValue(*this, {"2.5.29.19", "2.5.29.10"}, value, &oid))
            return false;
        if (oid == "2.5.29.10")
            DecodeLegacyBasicConstraints(value, constraints);
        else
            constraints.Decode(value);
        return true;
    }
    TAVI_CATCH(CCertificate)
}

bool CCertificate::GetNameConstraints(CNameConstraints& constraints) const
{
    TAVI_TRACE(L"GetNameConstraints");
    TAVI_TRY
    {
        CBlob value;
        if (!ExtensionValue(*this, {"2.5.29.30"}, value))
            return false;
        constraints.Decode(value);
        return true;
    }
    TAVI_CATCH(CCertificate)
}

void CCertificate::GetEnhancedKeyUsage(DWORD flags, CBlob& usage) const
{
    TAVI_TRACE(L"GetEnhancedKeyUsage");
    TAVI_TRY
    {
        const PCCERT_CONTEXT context = GetCertContext(true);
        DWORD size = 0;
        if (!CertGetEnhancedKeyUsage(context, flags, nullptr, &size))
            RaiseLastError();
        usage.Resize(size);
        if (!CertGetEnhancedKeyUsage(context, flags, reinterpret_cast<PCERT_ENHKEY_USAGE>(usage.GetData()), &size))
            RaiseLastError();
    }
    TAVI_CATCH_WRAP(CCertificate, kEnhancedKeyUsageWrap, std::wstring())
}

void CCertificate::GetEnhancedKeyUsage(std::vector<std::string>& oids, bool append, DWORD flags) const
{
    TAVI_TRACE(L"GetEnhancedKeyUsage");
    TAVI_TRY
    {
        CBlob blob;
        GetEnhancedKeyUsage(flags, blob);
        if (!append)
            oids.clear();
        const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(blob.GetData());
        for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
            oids.emplace_back(usage->rgpszUsageIdentifier[i]);
    }
    TAVI_CATCH_WRAP(CCertificate, kEnhancedKeyUsageWrap, std::wstring())
}

DWORD CCertificate::GetIntendedKeyUsage(DWORD encodingType) const
{
    TAVI_TRACE(L"GetIntendedKeyUsage");
    TAVI_TRY
    {
        const PCCERT_CONTEXT context = GetCertContext(true);
        BYTE bytes[4] = {0, 0, 0, 0};
        SetLastError(0);
        if (!CertGetIntendedKeyUsage(encodingType, context->pCertInfo, bytes, sizeof bytes)) {
            if (GetLastError() != 0)
                RaiseLastError();
            return 0;
        }
        return DWORD(bytes[0]) | DWORD(bytes[1]) << 8;
    }
    TAVI_CATCH_WRAP(CCertificate, kIntendedKeyUsageWrap, std::wstring())
}

bool CCertificate::GetNameString(DWORD type, DWORD flags, void* typePara, std::wstring& name) const
{
    TAVI_TRACE(L"GetNameString");
    TAVI_TRY
    {
        name.clear();
        const PCCERT_CONTEXT context = GetCertContext(true);
        const DWORD needed = CertGetNameStringW(context, type, flags, typePara, nullptr, 0);
        if (needed > 1) {
            std::wstring buffer(needed, L'\0');
            const DWORD got = CertGetNameStringW(context, type, flags, typePara, buffer.data(), needed);
            if (got < 2)
                RaiseLastError();
            buffer.resize(got - 1);
            name = buffer;
        }
        return !name.empty();
    }
    TAVI_CATCH_WRAP(CCertificate, kNameStringWrap, std::wstring())
}

bool CCertificate::HasCertificateContextProperty(DWORD id) const
{
    TAVI_TRACE(L"HasCertificateContextProperty");
    TAVI_TRY
    {
        DWORD size = 0;
        return CertGetCertificateContextProperty(GetCertContext(true), id, nullptr, &size) != FALSE;
    }
    TAVI_CATCH_WRAP(CCertificate, kGetPropertyWrap, std::wstring())
}

void CCertificate::GetCertificateContextProperty(DWORD id, CBlob& value) const
{
    TAVI_TRACE(L"GetCertificateContextProperty");
    TAVI_TRY
    {
        const PCCERT_CONTEXT context = GetCertContext(true);
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(context, id, nullptr, &size))
            RaiseLastError();
        value.Resize(size);
        if (!CertGetCertificateContextProperty(context, id, value.GetData(), &size))
            RaiseLastError();
        value.Resize(size);
    }
    TAVI_CATCH_WRAP(CCertificate, kGetPropertyWrap, std::wstring())
}

void CCertificate::GetProvInfoCertificateContextProperty(CProvInfo* provInfo, CKeyContainer* container,
                                                         int detailLevel) const
{
    TAVI_TRACE(L"GetProvInfoCertificateContextProperty");
    TAVI_TRY
    {
        CBlob blob;
        GetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID, blob);
        if (blob.GetSize() < sizeof(CRYPT_KEY_PROV_INFO))
            RaiseLastError();
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(blob.GetData());
        if (provInfo != nullptr) {
            provInfo->Clear();
            // Without a provider name the key lives with the default provider of its type: that
            // provider opens the key silently and names itself.
            const std::wstring name =
                info->pwszProvName != nullptr ? std::wstring(info->pwszProvName) : DefaultProviderName(GetCertContext(true));
            provInfo->m_strName = name;
            provInfo->m_dwProvType = info->dwProvType;
            if (detailLevel >= 1) {
                CProvInfos found;
                found.EnumProvInfos(detailLevel, nullptr, name.c_str(), true, 0);
                if (found.size() != 1)
                    RaiseInvalidParameter();
                *provInfo = found.front();
            }
        }
        if (container != nullptr) {
            container->Clear();
            if (info->pwszContainerName != nullptr)
                container->m_strContainerName = info->pwszContainerName;
            container->m_dwKeySpec = info->dwKeySpec;
        }
    }
    TAVI_CATCH_WRAP(CCertificate, kPropertyWrap, std::wstring())
}

void CCertificate::SetCertificateContextProperty(DWORD id, DWORD flags, const void* value)
{
    TAVI_TRACE(L"SetCertificateContextProperty");
    TAVI_TRY
    {
        if (!CertSetCertificateContextProperty(GetCertContext(true), id, flags, value))
            RaiseLastError();
    }
    TAVI_CATCH_WRAP(CCertificate, kPropertyWrap, std::wstring())
}

void CCertificate::SetCertificateContextProperty(DWORD id, const CBlob& value, DWORD flags)
{
    TAVI_TRACE(L"SetCertificateContextProperty");
    TAVI_TRY
    {
        if (value.GetSize() > 0xFFFFFFFFu)
            RaiseInvalidParameter();
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(value.GetSize()), const_cast<BYTE*>(value.GetData())};
        const void* data = nullptr;
        DWORD dword = 0;
        if (id == CERT_ACCESS_STATE_PROP_ID) {
            if (value.GetSize() != sizeof(DWORD))
                RaiseInvalidParameter();
            std::memcpy(&dword, value.GetData(), sizeof dword);
            data = &dword;
        } else if (IsDataBlobProperty(id)) {
            data = &blob;
        } else {
            RaiseInvalidParameter();
        }
        SetCertificateContextProperty(id, flags, data);
    }
    TAVI_CATCH_WRAP(CCertificate, kPropertyWrap, std::wstring())
}

void CCertificate::SetProvInfoCertificateContextProperty(const CProvInfo& provInfo, const CKeyContainer& container)
{
    TAVI_TRACE(L"SetProvInfoCertificateContextProperty");
    TAVI_TRY
    {
        const bool cryptoApi = provInfo.m_dwKind == kEngineCryptoApi;
        if (provInfo.m_strName.empty() || (cryptoApi && provInfo.m_dwProvType == 0) ||
            container.m_strContainerName.empty() || (cryptoApi && container.m_dwKeySpec == 0))
            RaiseInvalidParameter();
        std::wstring containerName = container.m_strContainerName;
        std::wstring providerName = provInfo.m_strName;
        CRYPT_KEY_PROV_INFO info{containerName.data(), providerName.data(), provInfo.m_dwProvType, 0, 0, nullptr,
                                 container.m_dwKeySpec};
        SetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    }
    TAVI_CATCH_WRAP(CCertificate, kPropertyWrap, std::wstring())
}

void CCertificate::AddEnhancedKeyUsageIdentifier(const std::string& oid)
{
    TAVI_TRACE(L"AddEnhancedKeyUsageIdentifier");
    TAVI_TRY
    {
        if (!CertAddEnhancedKeyUsageIdentifier(GetCertContext(true), oid.c_str()))
            RaiseLastError();
    }
    TAVI_CATCH_WRAP(CCertificate, kAddUsageWrap, std::wstring())
}

} // namespace Tavi::Crypto
