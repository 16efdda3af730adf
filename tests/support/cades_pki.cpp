#include "support/cades_pki.h"

#include "support/run_command.h"
#include "support/test_root.h"

#include <openssl/evp.h>

#include <filesystem>

namespace velmora::test {

std::string HexDigits(const std::vector<unsigned char>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<unsigned char> Sha256(const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> out(32);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
}

CadesPki::CadesPki()
{
    server = std::make_unique<LoopbackHttpServer>([this](const HttpServerRequest& r) { return Answer(r); });
    pki.MakeCa("root", "/CN=CAdES Test Root");
    pki.MakeCa("inter", "/CN=CAdES Test Intermediate");
    pki.Issue("root", "intercert", "/CN=CAdES Test Intermediate",
              {"basicConstraints = critical,CA:TRUE", "keyUsage = critical,keyCertSign,cRLSign",
               "subjectKeyIdentifier = hash", "crlDistributionPoints = URI:" + server->Url("/root.crl")});
    std::filesystem::copy_file(pki.Dir() / "intercert.pem", pki.Dir() / "inter.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(pki.Dir() / "intercert.key", pki.Dir() / "inter.key",
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* name : {"signer", "revoked"})
        pki.Issue("inter", name, std::string("/CN=CAdES ") + name,
                  {"keyUsage = critical,digitalSignature,nonRepudiation",
                   "authorityInfoAccess = OCSP;URI:" + server->Url("/ocsp")});
    pki.Issue("root", "tsa", "/CN=CAdES Test Time Stamps",
              {"extendedKeyUsage = critical,timeStamping", "keyUsage = critical,digitalSignature"});
    pki.Issue("root", "other", "/CN=CAdES Other", {"keyUsage = critical,digitalSignature"});
    pki.GenCrl("root", "root");
    WriteFile(pki.Dir() / "tsa.serial", "01\n");
    WriteFile(pki.Dir() / "tsa.cnf",
              "[tsa]\ndefault_tsa = tsa\n[tsa]\ndir = .\nserial = ./tsa.serial\ncrypto_device = builtin\n"
              "signer_cert = ./tsa.pem\nsigner_key = ./tsa.key\nsigner_digest = sha256\n"
              "default_policy = 1.2.3.4.1\ndigests = sha1, sha256, sha512\naccuracy = secs:1\n"
              "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n");
    for (const char* name : {"root", "inter", "signer", "tsa", "other"})
        der[name] = pki.ReadDer(std::string(name) + ".pem");
    der["root.crl"] = pki.ReadDer("root.crl.pem", true);
}

std::wstring CadesPki::TsaUrl() const
{
    const std::string url = server->Url("/tsa");
    return std::wstring(url.begin(), url.end());
}

HttpServerResponse CadesPki::Answer(const HttpServerRequest& request)
{
    HttpServerResponse response;
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string in = "in" + std::to_string(++m_count) + ".der";
    const std::string out = "out" + std::to_string(m_count) + ".der";
    if (request.target == "/root.crl") {
        const Bytes& crl = der.at("root.crl");
        response.body.assign(crl.begin(), crl.end());
        return response;
    }
    WriteFile(pki.Dir() / in, request.body);
    std::vector<std::string> args;
    if (request.target == "/tsa" && !tsaFails.load())
        args = {"openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", in, "-out", out};
    else if (request.target == "/ocsp")
        args = {"openssl", "ocsp", "-index", "inter.db/index.txt", "-CA", "inter.pem", "-rsigner", "inter.pem",
                "-rkey", "inter.key", "-nmin", "10", "-reqin", in, "-respout", out};
    if (!args.empty() && RunCommand(args, {}, pki.Dir()).exitCode == 0)
        response.body = ReadFile(pki.Dir() / out);
    else
        response.status = args.empty() && request.target != "/tsa" ? 404 : 500;
    return response;
}

CadesPki::Bytes CadesPki::Sign(const std::string& name, const std::string& content)
{
    WriteFile(pki.Dir() / "content.txt", content);
    pki.Run({"cms", "-sign", "-binary", "-nodetach", "-cades", "-md", "sha256", "-nosmimecap", "-in", "content.txt",
             "-signer", name + ".pem", "-inkey", name + ".key", "-certfile", "inter.pem", "-outform", "DER", "-out",
             name + ".p7s"});
    const std::string bytes = ReadFile(pki.Dir() / (name + ".p7s"));
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace velmora::test
