// Certificates whose CRL distribution points the network tests choose freely: several points,
// each a full name of URIs and directory names (the X509V3 configuration strings of test_pki
// give only one point).
#pragma once

#include <string>
#include <vector>

namespace velmora::test {

// One name of a distribution point's full name: a URI, or a directory name ("CN=…") when
// directoryName is set.
struct PkiGeneralName {
    std::string value;
    bool directoryName = false;
};
using PkiDistributionPoint = std::vector<PkiGeneralName>;

// A self-signed certificate (fresh P-256 key) for cn with these distribution points (none: no
// extension), as DER.
std::string MakeCertificateWithDistributionPoints(const std::string& cn,
                                                  const std::vector<PkiDistributionPoint>& distributionPoints);

} // namespace velmora::test
