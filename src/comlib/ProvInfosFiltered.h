// ReadProvInfosFiltered: the provider lists of the COM objects, read through the process-wide
// provider enumeration with the filters their flags choose.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"

#include <string>

// Fills list (emptied first) with the installed providers at the level (PROVINFO_*). With
// keepOnlyAlgorithmsWithOid, every provider keeps only the algorithms whose ALG_ID has an
// object identifier (no provider is removed). A non-empty providerName keeps only the provider
// of that name (exact); onlyKnown keeps only CryptoAPI providers of the known-provider table
// (the OpenSSL and PKCS#11 entries always stay). refresh reads the enumeration anew.
void ReadProvInfosFiltered(Tavi::Crypto::CProvInfos& list, int level, bool keepOnlyAlgorithmsWithOid,
                           const std::wstring& providerName, bool onlyKnown, bool refresh = false);
