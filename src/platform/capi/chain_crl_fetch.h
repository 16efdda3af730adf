// How the chain engine obtains CRLs from distribution points. The engine asks a fetcher for the
// bytes at one address with what is left of its time budget; the fetcher must return within it.
// The default fetcher serves "http://" addresses over velmora::net (no proxy, at most
// kMaxChainCrlSize bytes, success on status 200 only); other schemes give nothing. Tests and the
// core may install their own.
#pragma once

#include "platform/win/wintypes.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace capi {

constexpr std::size_t kMaxChainCrlSize = 64u << 20;

// True with the bytes in crl when the address delivered something within budget.
using ChainCrlFetcher =
    std::function<bool(const std::string& url, std::chrono::milliseconds budget, std::vector<BYTE>& crl)>;

// Installs the fetcher the chain engine uses from now on (an empty one restores the default) and
// returns the previous one (empty when it was the default).
ChainCrlFetcher SetChainCrlFetcher(ChainCrlFetcher fetcher);
// The fetcher in force.
ChainCrlFetcher GetChainCrlFetcher();
// The default fetcher.
bool FetchCrlOverHttp(const std::string& url, std::chrono::milliseconds budget, std::vector<BYTE>& crl);

} // namespace capi
