#include "support/openssl_pki.h"

#include "support/run_command.h"

#include <gtest/gtest.h>



namespace velmora::test {

namespace {
bool IsGost(const std::string& algorithm)
{
    return algorithm.rfind("gost", 0) == 0;
}
} // namespace

bool OpensslPki::Available()
{
    return HaveProgram("openssl");
}

bool OpensslPki::GostAvailable()
{
    if (!Available()) {
        return false;
    }
    const auto r = RunCommand({"openssl", "engine", "gost", "-c"});
    return r.exitCode == 0;
}

OpensslPki::OpensslPki() = default;

std::string OpensslPki::Run(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunCommand(argv, {}, Dir());
    if (r.exitCode != 0) {
        std::string line;
        for (const auto& a : argv) {
            line += a + " ";
        }
        ADD_FAILURE() << line << "\n" << r.err;
    }
    return r.out;
}

std::vector<unsigned char> OpensslPki::ReadDer(const std::string& pemFile, bool crl)
{
    const std::string out =
        Run({crl ? "crl" : "x509", "-in", pemFile, "-outform", "DER", "-out", pemFile + ".der"});
    const std::string bytes = ReadFile(Dir() / (pemFile + ".der"));
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string OpensslPki::DigestOption(const std::string& algorithm)
{
    if (algorithm == "gost2001") {
        return "-md_gost94";
    }
    if (algorithm == "gost2012_256") {
        return "-md_gost12_256";
    }
    if (algorithm == "gost2012_512") {
        return "-md_gost12_512";
    }
    return "-sha256";
}

std::vector<std::string> OpensslPki::EngineArgs(const std::string& algorithm) const
{
    if (IsGost(algorithm)) {
        return {"-engine", "gost"};
    }
    return {};
}

void OpensslPki::MakeKey(const std::string& name, const std::string& algorithm)
{
    std::vector<std::string> args{"genpkey"};
    if (algorithm == "rsa") {
        args.insert(args.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    } else if (algorithm == "ec") {
        args.insert(args.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    } else {
        args.insert(args.end(), {"-engine", "gost", "-algorithm", algorithm, "-pkeyopt", "paramset:A"});
    }
    args.insert(args.end(), {"-out", name + ".key"});
    Run(args);
}

void OpensslPki::MakeSelfSigned(const std::string& name, const std::string& subject,
                                const std::vector<std::string>& extensions, const std::string& algorithm)
{
    MakeKey(name, algorithm);
    std::string config = "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n[ext]\n";
    for (const auto& line : extensions) {
        config += line + "\n";
    }
    WriteFile(Dir() / (name + ".cnf"), config);
    std::vector<std::string> args{"req"};
    const auto engine = EngineArgs(algorithm);
    args.insert(args.end(), engine.begin(), engine.end());
    args.insert(args.end(), {"-x509", "-new", "-key", name + ".key", DigestOption(algorithm), "-utf8", "-multivalue-rdn", "-subj", subject,
                             "-days", "365", "-set_serial", "0x0100AB", "-config", name + ".cnf", "-extensions", "ext",
                             "-out", name + ".pem"});
    Run(args);
}

std::string OpensslPki::CaConfig(const std::string& ca, const std::vector<std::string>& extensions)
{
    std::string config = "[ca]\ndefault_ca = own\n[own]\ndir = " + ca + ".db\ndatabase = $dir/index.txt\n"
                         "new_certs_dir = $dir\nserial = $dir/serial\ncrlnumber = $dir/crlnumber\n"
                         "certificate = " + ca + ".pem\nprivate_key = " + ca + ".key\n"
                         "default_days = 365\ndefault_crl_days = 30\npolicy = any\nunique_subject = no\n"
                         "default_md = " + DigestOption(m_caAlgorithm[ca]).substr(1) + "\n"
                         "copy_extensions = none\nutf8 = yes\nstring_mask = utf8only\n"
                         "preserve = yes\n[any]\ncommonName = optional\n"
                         "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n"
                         "[crl_ext]\nauthorityKeyIdentifier = keyid:always\n[ext]\n";
    for (const auto& line : extensions) {
        config += line + "\n";
    }
    const std::string file = ca + ".cnf";
    WriteFile(Dir() / file, config);
    return file;
}

void OpensslPki::MakeCa(const std::string& ca, const std::string& subject, const std::string& algorithm)
{
    MakeSelfSigned(ca, subject,
                   {"basicConstraints = critical,CA:TRUE", "keyUsage = critical,keyCertSign,cRLSign",
                    "subjectKeyIdentifier = hash"},
                   algorithm);
    std::filesystem::create_directories(Dir() / (ca + ".db"));
    WriteFile(Dir() / (ca + ".db") / "index.txt", "");
    WriteFile(Dir() / (ca + ".db") / "serial", "1A2B3C\n");
    WriteFile(Dir() / (ca + ".db") / "crlnumber", "01\n");
    m_caAlgorithm[ca] = algorithm;
}

void OpensslPki::Issue(const std::string& ca, const std::string& name, const std::string& subject,
                       const std::vector<std::string>& extensions, const std::string& algorithm)
{
    MakeKey(name, algorithm);
    const std::string config = CaConfig(ca, extensions);
    std::vector<std::string> args{"req"};
    const auto engine = EngineArgs(algorithm);
    args.insert(args.end(), engine.begin(), engine.end());
    args.insert(args.end(), {"-new", "-key", name + ".key", DigestOption(algorithm), "-utf8", "-multivalue-rdn", "-subj", subject,
                             "-config", config, "-out", name + ".csr"});
    Run(args);
    const std::string caAlgorithm = m_caAlgorithm[ca];
    args = {"ca"};
    const auto caEngine = EngineArgs(caAlgorithm.empty() ? algorithm : caAlgorithm);
    args.insert(args.end(), caEngine.begin(), caEngine.end());
    args.insert(args.end(), {"-batch", "-config", config, "-extensions", "ext", "-md",
                             DigestOption(caAlgorithm).substr(1), "-in", name + ".csr", "-out", name + ".pem"});
    Run(args);
}

void OpensslPki::Revoke(const std::string& ca, const std::string& name, const std::string& reason)
{
    const std::string config = CaConfig(ca, {});
    std::vector<std::string> args{"ca"};
    const auto engine = EngineArgs(m_caAlgorithm[ca]);
    args.insert(args.end(), engine.begin(), engine.end());
    args.insert(args.end(), {"-config", config, "-revoke", name + ".pem"});
    if (!reason.empty()) {
        args.insert(args.end(), {"-crl_reason", reason});
    }
    Run(args);
}

void OpensslPki::GenCrl(const std::string& ca, const std::string& name)
{
    const std::string config = CaConfig(ca, {});
    std::vector<std::string> args{"ca"};
    const auto engine = EngineArgs(m_caAlgorithm[ca]);
    args.insert(args.end(), engine.begin(), engine.end());
    args.insert(args.end(), {"-config", config, "-gencrl", "-crlexts", "crl_ext", "-md",
                             DigestOption(m_caAlgorithm[ca]).substr(1), "-out", name + ".crl.pem"});
    Run(args);
}

} // namespace velmora::test
