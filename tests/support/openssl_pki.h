// Keys, certificates and CRLs made by the openssl program (a real peer) in a temporary folder:
// `openssl req -x509` for self-signed certificates and `openssl ca` for issued ones and CRLs,
// GOST keys through the gost engine. Every command is an argument vector (no shell).
#pragma once

#include "support/test_root.h"

#include <map>
#include <string>
#include <vector>

namespace velmora::test {

class OpensslPki {
public:
    // Key algorithms: "rsa", "ec", "gost2001", "gost2012_256", "gost2012_512".
    static bool Available();
    static bool GostAvailable();

    OpensslPki();

    // Runs openssl in the folder; a failure is recorded as a test failure (the output is returned).
    std::string Run(const std::vector<std::string>& args);
    const std::filesystem::path& Dir() const { return m_dir.path(); }
    std::vector<unsigned char> ReadDer(const std::string& pemFile, bool crl = false);

    // <name>.key
    void MakeKey(const std::string& name, const std::string& algorithm);
    // A self-signed certificate <name>.pem of the key <name>.key; extensions: lines of an
    // [ext] section ("keyUsage = critical,digitalSignature").
    void MakeSelfSigned(const std::string& name, const std::string& subject, const std::vector<std::string>& extensions,
                        const std::string& algorithm = "rsa");
    // A certification authority <ca>: key, self-signed certificate (CA:TRUE), and an `openssl ca`
    // database in <ca>.db/.
    void MakeCa(const std::string& ca, const std::string& subject, const std::string& algorithm = "rsa");
    // A certificate <name>.pem issued by the CA with `openssl ca` for a new key of the algorithm.
    void Issue(const std::string& ca, const std::string& name, const std::string& subject,
               const std::vector<std::string>& extensions, const std::string& algorithm = "rsa");
    // Revokes <name>.pem with the reason (as `openssl ca -crl_reason` takes it; empty: none).
    void Revoke(const std::string& ca, const std::string& name, const std::string& reason);
    // <name>.crl.pem from `openssl ca -gencrl` (version 2, with a CRL number).
    void GenCrl(const std::string& ca, const std::string& name);

    // The digest option for a key algorithm ("-sha256", "-md_gost12_256", ...).
    static std::string DigestOption(const std::string& algorithm);

private:
    std::vector<std::string> EngineArgs(const std::string& algorithm) const;
    std::string CaConfig(const std::string& ca, const std::vector<std::string>& extensions);

    TempDir m_dir;
    std::map<std::string, std::string> m_caAlgorithm;
};

} // namespace velmora::test
