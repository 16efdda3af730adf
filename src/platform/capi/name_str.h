// The keyword table of the name text grammar (CertNameToStrW, CertStrToNameW): X.500 keys such as
// "CN", "OU" or "INN" and the OIDs they stand for.
#pragma once

#include <string>

namespace capi::names {

// The OID of a key (letter case ignored); empty when the table has no such key.
std::string OidFromKey(const std::wstring& key);
// The key that CertNameToStrW writes for an OID; empty when there is none.
std::wstring KeyFromOid(const std::string& oid);

} // namespace capi::names
