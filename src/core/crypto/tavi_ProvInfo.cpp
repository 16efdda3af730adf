#include "core/crypto/tavi_ProvInfo.h"

#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
constexpr int kBadAlgClass = 444;

bool EqualsIgnoreAsciiCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb) {
            return false;
        }
    }
    return *a == *b;
}

bool BeginsWith(const wchar_t* text, const wchar_t* prefix)
{
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

template <class List> void AppendList(List& target, const List& source)
{
    target.insert(target.end(), source.begin(), source.end());
}
} // namespace

bool IsGostAlgorithmOid(const char* oid)
{
    if (oid == nullptr) {
        return false;
    }
    static const char* const kGostOids[] = {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.1.1", "1.2.643.2.2.19",
                                            "1.2.643.2.2.98", "1.2.643.2.2.21"};
    return std::any_of(std::begin(kGostOids), std::end(kGostOids),
                       [oid](const char* gost) { return std::strcmp(oid, gost) == 0; });
}

// ---- CProvInfo ---------------------------------------------------------------------------------

CProvInfo::CProvInfo(DWORD provType, const std::wstring& name, const std::wstring& typeName)
{
    Clear();
    m_dwProvType = provType;
    m_strName = name;
    m_strTypeName = typeName;
}

CProvInfo::CProvInfo(const std::wstring& name, DWORD provType, const std::wstring& typeName)
    : CProvInfo(provType, name, typeName)
{
}

CProvInfo::~CProvInfo() = default;

void CProvInfo::Clear()
{
    m_strName.clear();
    m_dwKind = 0;
    m_bExportableKeys = false;
    m_dwProvType = 0;
    m_strTypeName.clear();
    m_HashAlgs.clear();
    m_EncryptAlgs.clear();
    m_SignAlgs.clear();
    m_KeyxAlgs.clear();
    m_Containers.clear();
    m_dwSignKeyLen = 0;
    m_dwKeyxKeyLen = 0;
    m_SignKeySizes.clear();
    m_KeyxKeySizes.clear();
    m_dwKeySpec = 0;
    m_dwProviderAlgId = 0;
    m_bConnectRemovableKeyCarrier = false;
    m_KeyCarriers.clear();
    m_ExtraAlgs1.clear();
    m_ExtraAlgs2.clear();
    m_pfnContainerOnCarrier = nullptr;
    // m_strPkcs11Module keeps its value.
}

void CProvInfo::ReadFromXML(const CXMLNode& element)
{
    Clear();
    if (element.GetName() != "Provider") {
        TAVI_THROW(CProvInfo, CErrorIdSpec(ERROR_INVALID_PARAMETER, 2));
    }
    if (const CXMLNode* node = element.FindByPath("Name")) {
        node->GetValue(m_strName);
    }
    if (const CXMLNode* node = element.FindByPath("Type")) {
        unsigned int type = 0;
        node->GetValue(type, 1, 0); // any 32-bit value
        m_dwProvType = type;
    }
}

CProvInfo::AlgList& CProvInfo::GetAlgList(ALG_ID algClass)
{
    switch (algClass) {
    case ALG_CLASS_SIGNATURE:
        return m_SignAlgs;
    case ALG_CLASS_DATA_ENCRYPT:
        return m_EncryptAlgs;
    case ALG_CLASS_HASH:
        return m_HashAlgs;
    case ALG_CLASS_KEY_EXCHANGE:
        return m_KeyxAlgs;
    default:
        TAVI_THROW(CProvInfo, CErrorIdSpec(kBadAlgClass, 0));
    }
}

const CProvInfo::AlgList& CProvInfo::GetAlgList(ALG_ID algClass) const
{
    return const_cast<CProvInfo*>(this)->GetAlgList(algClass);
}

bool CProvInfo::SupportsAlgClass(ALG_ID algId, ALG_ID algClass, bool noFallback) const
{
    if (algClass == ALG_CLASS_ANY || algClass == ALG_CLASS_ALL) {
        for (ALG_ID each : {ALG_CLASS_SIGNATURE, ALG_CLASS_DATA_ENCRYPT, ALG_CLASS_HASH, ALG_CLASS_KEY_EXCHANGE}) {
            if (SupportsAlgClass(algId, each, noFallback)) {
                return true;
            }
        }
        return false;
    }
    const AlgList& list = GetAlgList(algClass);
    if (std::any_of(list.begin(), list.end(), [algId](const CAlgInfo& alg) { return alg.aiAlgid == algId; })) {
        return true;
    }
    if (noFallback) {
        return false;
    }
    if (algId == CALG_GR3410) {
        return SupportsAlgClass(CALG_GR3410EL, algClass, true);
    }
    if (algClass == ALG_CLASS_SIGNATURE) {
        return SupportsAlgClass(algId, ALG_CLASS_HASH, true);
    }
    return false;
}

std::list<CKeyCarrierInfo> CProvInfo::GetKeyCarriers(const CKeyCarrierInfo& pattern) const
{
    std::list<CKeyCarrierInfo> result;
    for (const CKeyCarrierInfo& carrier : m_KeyCarriers) {
        if (carrier.Matches(pattern)) {
            result.push_back(carrier);
        }
    }
    return result;
}

std::list<CKeyContainer> CProvInfo::GetDevices(const CKeyCarrierInfo& carrier) const
{
    if (m_pfnContainerOnCarrier == nullptr) {
        return m_Containers;
    }
    std::list<CKeyContainer> result;
    for (const CKeyContainer& container : m_Containers) {
        if (m_pfnContainerOnCarrier(container, carrier, 0)) {
            result.push_back(container);
        }
    }
    return result;
}

bool CProvInfo::CheckContainerReaderPrefix(const wchar_t* containerPath) const
{
    if (!m_bConnectRemovableKeyCarrier) {
        return false;
    }
    if (!BeginsWith(m_strName.c_str(), L"Crypto-Pro")) {
        return true;
    }
    if (containerPath == nullptr) {
        return false;
    }
    return BeginsWith(containerPath, L"FAT12\\") || BeginsWith(containerPath, L"SCARD\\") ||
           BeginsWith(containerPath, L"DS\\");
}

bool CProvInfo::MergeKnownInfo(const CProvInfos* known)
{
    if (known == nullptr) {
        return false;
    }
    const auto entry = known->FindByName(m_strName);
    if (entry == known->end()) {
        return false;
    }
    const CProvInfo& k = *entry;
    auto number = [](DWORD& target, DWORD value) {
        if (value != 0) {
            target = value;
        }
    };
    auto list = [](auto& target, const auto& value) {
        if (!value.empty()) {
            target = value;
        }
    };
    number(m_dwProvType, k.m_dwProvType);
    list(m_strTypeName, k.m_strTypeName);
    list(m_HashAlgs, k.m_HashAlgs);
    list(m_EncryptAlgs, k.m_EncryptAlgs);
    list(m_SignAlgs, k.m_SignAlgs);
    list(m_KeyxAlgs, k.m_KeyxAlgs);
    number(m_dwSignKeyLen, k.m_dwSignKeyLen);
    number(m_dwKeyxKeyLen, k.m_dwKeyxKeyLen);
    list(m_SignKeySizes, k.m_SignKeySizes);
    list(m_KeyxKeySizes, k.m_KeyxKeySizes);
    number(m_dwKeySpec, k.m_dwKeySpec);
    number(m_dwProviderAlgId, k.m_dwProviderAlgId);
    m_bExportableKeys = m_bExportableKeys || k.m_bExportableKeys;
    m_bConnectRemovableKeyCarrier = m_bConnectRemovableKeyCarrier || k.m_bConnectRemovableKeyCarrier;
    list(m_KeyCarriers, k.m_KeyCarriers);
    list(m_ExtraAlgs1, k.m_ExtraAlgs1);
    list(m_ExtraAlgs2, k.m_ExtraAlgs2);
    if (k.m_pfnContainerOnCarrier != nullptr) {
        m_pfnContainerOnCarrier = k.m_pfnContainerOnCarrier;
    }
    return true;
}

void CProvInfo::CollectAlgorithms(const char* oid)
{
    CProvInfos providers;
    providers.EnumProvInfos(PROVINFO_ALGORITHMS, nullptr, nullptr, true, 0);
    auto appendAll = [this](const CProvInfo& provider) {
        AppendList(m_HashAlgs, provider.m_HashAlgs);
        AppendList(m_EncryptAlgs, provider.m_EncryptAlgs);
        AppendList(m_SignAlgs, provider.m_SignAlgs);
        AppendList(m_KeyxAlgs, provider.m_KeyxAlgs);
    };
    const bool all = oid == nullptr || *oid == '\0';
    for (const CProvInfo& provider : providers) {
        if (all) {
            appendAll(provider);
            continue;
        }
        for (const CAlgInfo& alg : provider.m_SignAlgs) {
            const char* algOid = CUtils::AlgIdToOID(alg.aiAlgid);
            if (algOid != nullptr && std::strcmp(algOid, oid) == 0) {
                appendAll(provider);
            }
        }
    }
}

// ---- CProvInfos --------------------------------------------------------------------------------

CProvInfos::iterator CProvInfos::FindByName(const std::wstring& name)
{
    return std::find_if(begin(), end(), [&name](const CProvInfo& info) { return info.m_strName == name; });
}

CProvInfos::const_iterator CProvInfos::FindByName(const std::wstring& name) const
{
    return std::find_if(begin(), end(), [&name](const CProvInfo& info) { return info.m_strName == name; });
}

CProvInfo& CProvInfos::GetByName(const std::wstring& name)
{
    const auto found = FindByName(name);
    if (found == end()) {
        TAVI_THROW(CProvInfos, CErrorIdSpec(ERROR_NOT_FOUND, 2));
    }
    return *found;
}

const CProvInfo& CProvInfos::GetByName(const std::wstring& name) const
{
    return const_cast<CProvInfos*>(this)->GetByName(name);
}

CProvInfos::iterator CProvInfos::FindByAlgClass(ALG_ID algId, ALG_ID algClass, bool noFallback)
{
    return std::find_if(begin(), end(),
                        [&](const CProvInfo& info) { return info.SupportsAlgClass(algId, algClass, noFallback); });
}

size_t CProvInfos::ApplyFilter(const CFilterCallBackData& filter)
{
    if (filter.m_pfnCallback == nullptr) {
        return 0;
    }
    const size_t before = size();
    erase(std::remove_if(begin(), end(),
                         [&filter](const CProvInfo& info) { return !filter.m_pfnCallback(info, filter.m_pUserData); }),
          end());
    return before - size();
}

size_t CProvInfos::ApplyFilters(const CFilters& filters)
{
    size_t removed = 0;
    for (const CFilterCallBackData& filter : filters) {
        removed += ApplyFilter(filter);
    }
    return removed;
}

int CProvInfos::FindIndexByAlgOid(const char* oid, const CProvInfos& list)
{
    if (oid == nullptr) {
        return -1;
    }
    for (size_t index = 0; index < list.size(); ++index) {
        const CProvInfo& info = list[index];
        for (const CProvInfo::AlgList* algs :
             {&info.m_HashAlgs, &info.m_EncryptAlgs, &info.m_SignAlgs, &info.m_KeyxAlgs}) {
            for (const CAlgInfo& alg : *algs) {
                const char* algOid = CUtils::AlgIdToOID(alg.aiAlgid);
                if (algOid != nullptr && EqualsIgnoreAsciiCase(algOid, oid)) {
                    return static_cast<int>(index);
                }
            }
        }
    }
    return -1;
}

bool CProvInfos::FilterByKind(const CProvInfo& info, void* userData)
{
    if (userData == nullptr) {
        return false;
    }
    return (*static_cast<const DWORD*>(userData) & info.m_dwKind) != 0;
}

} // namespace Tavi::Crypto
