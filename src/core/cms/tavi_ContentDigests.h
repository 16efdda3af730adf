// CContentDigests: running digests of a message's content, one EVP_MD_CTX per digest algorithm,
// keyed by the algorithm's dotted OID. GOST digests come from the gost engine.
#pragma once

#include "core/base/tavi_blob.h"

#include <map>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace Tavi {

class CContentDigests {
public:
    CContentDigests();
    ~CContentDigests();
    CContentDigests(const CContentDigests&) = delete;
    CContentDigests& operator=(const CContentDigests&) = delete;

    // Adds a running digest for the OID unless one exists; false when no digest is known for it.
    bool Add(const std::string& oid);
    bool Has(const std::string& oid) const { return m_digests.count(oid) != 0; }
    bool Empty() const { return m_digests.empty(); }
    // Feeds every digest; a digest that fails is logged and dropped.
    void Update(const void* data, std::size_t size);
    // The digest value so far (the running digest goes on); raises 444 for an unknown OID.
    CBlob Value(const std::string& oid) const;
    void Clear();

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::map<std::string, std::unique_ptr<evp_md_ctx_st, Free>> m_digests;
};

} // namespace Tavi
