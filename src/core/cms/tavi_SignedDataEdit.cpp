// CSignedData: removing signers, certificates and CRLs from the message, the survey of a signed
// file's digest algorithms that decides its back end, and the OpenSSL copy of the message.
#include "core/cms/tavi_SignedData.h"
#include "core/cms/tavi_SignedDataSign.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Asn1.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/openssl/tavi_CMSSignedData.h"
#include "core/utils/tavi_utils.h"

#include <algorithm>

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

using Crypto::CProvInfo;
using Crypto::CProvInfos;

namespace {

constexpr ALG_ID kHashClass = 0x8000; // ALG_CLASS_HASH

// The digest algorithm OIDs of a SignedData from the first bytes of its DER (the structure up to
// digestAlgorithms must be there). Another tag on the way raises 528.
std::vector<std::string> DigestAlgorithmOids(const CBlob& data)
{
    const unsigned char* const begin = data.data();
    const unsigned char* const end = begin + data.size();
    const unsigned char* p = begin;
    const unsigned char kPath[] = {0x30, 0x06, 0xa0, 0x30, 0x02};
    for (unsigned char expected : kPath) {
        const unsigned char* content = nullptr;
        std::uint64_t total = 0;
        if (p >= end || CAsnUtils::ParseHeader(p, static_cast<std::size_t>(end - p), &content, nullptr, &total) != expected)
            TAVI_THROW(CSignedData, CErrorIdSpec(528, 0));
        // Constructed elements are entered, primitive ones stepped over.
        p = (expected & 0x20) ? content : p + std::min<std::uint64_t>(total, static_cast<std::uint64_t>(end - p));
    }
    const unsigned char* content = nullptr;
    std::uint64_t length = 0;
    if (p >= end || CAsnUtils::ParseHeader(p, static_cast<std::size_t>(end - p), &content, &length, nullptr) != 0x31)
        TAVI_THROW(CSignedData, CErrorIdSpec(528, 0));
    const unsigned char* setEnd =
        length == CAsnUtils::kIndefiniteLength ? end : content + std::min<std::uint64_t>(length, static_cast<std::uint64_t>(end - content));
    std::vector<std::string> oids;
    for (p = content; p < setEnd;) {
        const unsigned char* inner = nullptr;
        std::uint64_t total = 0;
        if (p[0] == 0x00)
            break; // end-of-contents of an indefinite SET
        if (CAsnUtils::ParseHeader(p, static_cast<std::size_t>(setEnd - p), &inner, nullptr, &total) != 0x30 ||
            total > static_cast<std::uint64_t>(setEnd - p))
            TAVI_THROW(CSignedData, CErrorIdSpec(528, 0));
        std::string oid;
        CAsnUtils::DecodeOid(oid, inner, static_cast<std::size_t>(p + total - inner), true);
        oids.push_back(oid);
        p += total;
    }
    return oids;
}

bool SupportsHash(const std::vector<const CProvInfo*>& providers, ALG_ID alg)
{
    return alg != 0 && std::any_of(providers.begin(), providers.end(), [&](const CProvInfo* info) {
               return info->SupportsAlgClass(alg, kHashClass, false);
           });
}

} // namespace

void CSignedData::DeleteSigner(std::uint32_t index)
{
    TAVI_TRY
    {
        m_message.MsgControl(0, CMSG_CTRL_DEL_SIGNER, &index);
        // Signers waiting for the save are known by their position: the deleted one goes, those
        // after it move up.
        if (m_sign) {
            auto& pending = m_sign->pending;
            pending.erase(std::remove_if(pending.begin(), pending.end(),
                                         [&](const CPendingSigner& p) { return p.index == static_cast<int>(index); }),
                          pending.end());
            for (CPendingSigner& p : pending)
                if (p.index > static_cast<int>(index))
                    --p.index;
        }
    }
    TAVI_CATCH_WRAP(CSignedData, 208, std::wstring())
}

void CSignedData::AddCertificate(Crypto::CCertificate certificate)
{
    TAVI_TRY { m_message.AddCertificate(certificate); }
    TAVI_CATCH_WRAP(CSignedData, 210, std::wstring())
}

void CSignedData::DeleteCertificate(std::uint32_t index)
{
    TAVI_TRY { m_message.MsgControl(0, CMSG_CTRL_DEL_CERT, &index); }
    TAVI_CATCH_WRAP(CSignedData, 211, std::wstring())
}

void CSignedData::DeleteCrl(std::uint32_t index)
{
    TAVI_TRY { m_message.MsgControl(0, CMSG_CTRL_DEL_CRL, &index); }
    TAVI_CATCH_WRAP(CSignedData, 213, std::wstring())
}

int CSignedData::PrepareContentDigests(const CBlob& data, CContentDigests* callerDigests,
                                       const RCIPtr<Crypto::CEngine>& engine)
{
    TAVI_TRACE(L"CSignedData::PrepareContentDigests()");
    TAVI_TRY
    {
        const std::vector<std::string> oids = DigestAlgorithmOids(data);
        const CProvInfos* preferred = m_sign ? &m_sign->preferred : nullptr;
        if (!preferred || preferred->empty())
            TAVI_THROW(CSignedData, CErrorIdSpec(444, 0));
        if (!m_allProviders || m_allProviders->empty()) {
            auto all = std::make_shared<CProvInfos>();
            all->EnumProvInfos(2, nullptr, nullptr, true, 0);
            m_allProviders = all;
        }
        // A: the CryptoAPI-compatible providers; B: the preferred providers of OpenSSL-family engines.
        std::vector<const CProvInfo*> listA;
        std::vector<const CProvInfo*> listB;
        for (const CProvInfo& info : *m_allProviders)
            if (info.m_dwKind & Crypto::PROVINFO_KIND_CAPI)
                listA.push_back(&info);
        for (const CProvInfo& info : *preferred)
            if (info.m_dwKind & Crypto::PROVINFO_KIND_NOT_CAPI_BIT)
                listB.push_back(&info);
        int kind = 0;
        bool failed = false;
        for (const std::string& oid : oids) {
            const ALG_ID alg = CUtils::OIDToAlgId(oid.c_str());
            const bool inA = SupportsHash(listA, alg);
            const bool inB = SupportsHash(listB, alg);
            if (!failed) {
                if (inB && !inA)
                    kind = 2;
                else if (inA && kind == 0)
                    kind = 1;
            }
            if (inB && !m_contentDigests.Has(oid) && !CreateContentDigest(m_contentDigests, oid, engine, false) && !inA)
                failed = true;
            if ((alg == 0 || inA) && callerDigests)
                CreateContentDigest(*callerDigests, oid, engine, false);
        }
        return failed ? 0 : kind;
    }
    TAVI_CATCH_WRAP(CSignedData, 543, std::wstring())
}

bool CSignedData::CreateContentDigest(CContentDigests& digests, const std::string& oid,
                                      const RCIPtr<Crypto::CEngine>& /*engine*/, bool /*preference*/)
{
    if (digests.Has(oid))
        return false;
    if (!m_allProviders || m_allProviders->empty())
        TAVI_THROW(CSignedData, CErrorIdSpec(444, 0));
    return digests.Add(oid);
}

RCIPtr<Crypto::CCMSSignedData> CSignedData::ConvertToCms()
{
    CBlob encoded;
    m_message.MsgGetParam(CMSG_ENCODED_MESSAGE, 0, encoded);
    RCIPtr<Crypto::CCMSSignedData> cms(new Crypto::CCMSSignedData());
    if (m_sign)
        cms->addEngines(m_sign->engines);
    cms->importCms(encoded.data(), static_cast<int>(encoded.size()), nullptr, false);
    cms->resolveSignerCertificates(nullptr);
    return cms;
}

} // namespace Tavi
