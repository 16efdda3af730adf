// Chain context blocks: creation, duplication and release.
#include "platform/capi/chain_context.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace capi {

namespace {

// A CERT_ENHKEY_USAGE over owned OID strings.
struct UsageView {
    std::vector<std::string> oids;
    std::vector<LPSTR> pointers;
    CERT_ENHKEY_USAGE usage{};

    explicit UsageView(std::vector<std::string> values) : oids(std::move(values))
    {
        for (std::string& oid : oids) {
            pointers.push_back(oid.data());
        }
        usage.cUsageIdentifier = static_cast<DWORD>(pointers.size());
        usage.rgpszUsageIdentifier = pointers.empty() ? nullptr : pointers.data();
    }
    UsageView(const UsageView&) = delete;
    UsageView& operator=(const UsageView&) = delete;
};

struct ChainBlock {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePointer = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
    std::vector<std::unique_ptr<UsageView>> usages;
    std::atomic<long> references{1};

    ChainBlock() = default;
    ChainBlock(const ChainBlock&) = delete;
    ChainBlock& operator=(const ChainBlock&) = delete;
    ~ChainBlock()
    {
        for (CERT_CHAIN_ELEMENT& element : elements) {
            CertFreeCertificateContext(element.pCertContext);
        }
    }
};

std::mutex g_blocksLock;
std::unordered_map<const CERT_CHAIN_CONTEXT*, ChainBlock*> g_blocks;

PCERT_ENHKEY_USAGE AddUsage(ChainBlock& block, bool present, const std::vector<std::string>& oids)
{
    if (!present) {
        return nullptr;
    }
    block.usages.push_back(std::make_unique<UsageView>(oids));
    return &block.usages.back()->usage;
}

} // namespace

PCCERT_CHAIN_CONTEXT NewChainContext(std::vector<ChainElementData> elements, DWORD infoStatus)
{
    auto block = std::make_unique<ChainBlock>();
    block->elements.reserve(elements.size());
    DWORD errors = 0;
    for (ChainElementData& data : elements) {
        CERT_CHAIN_ELEMENT element{};
        element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
        element.pCertContext = data.cert;
        data.cert = nullptr;
        element.TrustStatus = data.status;
        errors |= data.status.dwErrorStatus;
        block->elements.push_back(element);
        CERT_CHAIN_ELEMENT& kept = block->elements.back();
        kept.pApplicationUsage = AddUsage(*block, data.hasEnhancedKeyUsage, data.enhancedKeyUsage);
        kept.pIssuanceUsage = AddUsage(*block, data.hasPolicies, data.policies);
    }
    for (CERT_CHAIN_ELEMENT& element : block->elements) {
        block->elementPointers.push_back(&element);
    }
    block->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    block->simple.TrustStatus = {errors, infoStatus};
    block->simple.cElement = static_cast<DWORD>(block->elements.size());
    block->simple.rgpElement = block->elementPointers.empty() ? nullptr : block->elementPointers.data();
    block->simplePointer = &block->simple;
    block->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    block->context.TrustStatus = {errors, infoStatus};
    block->context.cChain = 1;
    block->context.rgpChain = &block->simplePointer;

    std::lock_guard<std::mutex> lock(g_blocksLock);
    ChainBlock* raw = block.release();
    g_blocks.emplace(&raw->context, raw);
    return &raw->context;
}

} // namespace capi

PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext)
{
    std::lock_guard<std::mutex> lock(capi::g_blocksLock);
    auto it = capi::g_blocks.find(pChainContext);
    if (it == capi::g_blocks.end()) {
        return nullptr;
    }
    it->second->references.fetch_add(1);
    return pChainContext;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext)
{
    capi::ChainBlock* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(capi::g_blocksLock);
        auto it = capi::g_blocks.find(pChainContext);
        if (it == capi::g_blocks.end()) {
            return;
        }
        if (it->second->references.fetch_sub(1) == 1) {
            last = it->second;
            capi::g_blocks.erase(it);
        }
    }
    delete last;
}
