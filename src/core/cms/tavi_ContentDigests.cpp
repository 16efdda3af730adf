#include "core/cms/tavi_ContentDigests.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/capi/cert_pubkey.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

TAVI_SOURCE_FILE("src/crypto/tavi_ContentDigests")

namespace Tavi {

void CContentDigests::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

CContentDigests::CContentDigests() = default;
CContentDigests::~CContentDigests() = default;

bool CContentDigests::Add(const std::string& oid)
{
    if (Has(oid))
        return true;
    ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
    if (!obj)
        return false;
    const int nid = OBJ_obj2nid(obj);
    ASN1_OBJECT_free(obj);
    if (nid == NID_undef)
        return false;
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (!md) {
        // GOST digests exist only once the gost engine is loaded.
        capi::LoadGostEngine();
        md = EVP_get_digestbynid(nid);
    }
    if (!md)
        return false;
    std::unique_ptr<evp_md_ctx_st, Free> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return false;
    m_digests.emplace(oid, std::move(ctx));
    return true;
}

void CContentDigests::Update(const void* data, std::size_t size)
{
    for (auto it = m_digests.begin(); it != m_digests.end();) {
        if (EVP_DigestUpdate(it->second.get(), data, size) != 1) {
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                    FormatString(L"Digest %hs failed", it->first.c_str()).c_str());
            it = m_digests.erase(it);
        } else {
            ++it;
        }
    }
}

CBlob CContentDigests::Value(const std::string& oid) const
{
    auto it = m_digests.find(oid);
    if (it == m_digests.end())
        TAVI_THROW(CContentDigests, CErrorIdSpec(444, 0));
    std::unique_ptr<evp_md_ctx_st, Free> copy(EVP_MD_CTX_new());
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), it->second.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), value, &size) != 1)
        TAVI_THROW(CContentDigests, CErrorIdSpec(444, 0));
    return CBlob(size, value);
}

void CContentDigests::Clear() { m_digests.clear(); }

} // namespace Tavi
