#include "comlib/ProvInfosFiltered.h"

#include "core/crypto/tavi_ProvInfoReadCache.h"
#include "core/utils/tavi_utils.h"

namespace {

void KeepAlgorithmsWithOid(Tavi::Crypto::CProvInfo::AlgList& list)
{
    list.remove_if([](const Tavi::Crypto::CAlgInfo& alg) { return Tavi::CUtils::AlgIdToOID(alg.aiAlgid) == nullptr; });
}

bool AlgorithmFilter(const Tavi::Crypto::CProvInfo& info, void*)
{
    auto& record = const_cast<Tavi::Crypto::CProvInfo&>(info);
    KeepAlgorithmsWithOid(record.m_HashAlgs);
    KeepAlgorithmsWithOid(record.m_EncryptAlgs);
    KeepAlgorithmsWithOid(record.m_SignAlgs);
    KeepAlgorithmsWithOid(record.m_KeyxAlgs);
    return true;
}

} // namespace

void ReadProvInfosFiltered(Tavi::Crypto::CProvInfos& list, int level, bool keepOnlyAlgorithmsWithOid,
                           const std::wstring& providerName, bool onlyKnown, bool refresh)
{
    if (refresh)
        Tavi::Crypto::CProvInfoBase::CProvInfoReadCache::Instance().Reset();
    Tavi::Crypto::CProvInfos::CFilters filters;
    if (keepOnlyAlgorithmsWithOid)
        filters.emplace_back(&AlgorithmFilter, nullptr);
    list.EnumProvInfos(level, filters.empty() ? nullptr : &filters, providerName.empty() ? nullptr : providerName.c_str(),
                       onlyKnown, 0);
}
