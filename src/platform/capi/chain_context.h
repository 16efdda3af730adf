// Chain contexts made by the chain engine: one reference-counted block per context that owns its
// elements, their certificate contexts and usage views. Blocks are registered in a locked table,
// so that duplicating or freeing an address that is no chain context of ours does nothing.
#pragma once

#include "platform/capi/chain_api.h"

#include <string>
#include <vector>

namespace capi {

// What the engine found for one certificate of the chain, the certificate first.
struct ChainElementData {
    PCCERT_CONTEXT cert = nullptr; // one reference, handed over to the block
    CERT_TRUST_STATUS status{};
    bool hasEnhancedKeyUsage = false;
    std::vector<std::string> enhancedKeyUsage;
    bool hasPolicies = false;
    std::vector<std::string> policies;
};

// A new registered chain context with one simple chain of these elements (their certificate
// references are taken over, also on failure). The simple chain's and the chain's error status
// are the union of the elements' error bits; their info status is the given one.
PCCERT_CHAIN_CONTEXT NewChainContext(std::vector<ChainElementData> elements, DWORD infoStatus);

} // namespace capi
