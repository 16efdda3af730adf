#include "support/test_ctl.h"

#include "core/crypto/tavi_CertificateInfo.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "platform/capi/asn1_der.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/context_property.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/oids.h"
#include "platform/win/filetime.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace velmora::test {

namespace {

::capi::der::Bytes TrustList(const std::string& id, std::int64_t thisUpdate, const std::vector<DerBytes>& subjects)
{
    using namespace ::capi::der;
    Bytes usage;
    AppendOid(usage, "1.3.6.1.5.5.7.3.2");
    Bytes list;
    AppendTlv(list, kSequence, usage);
    AppendTlv(list, kOctetString, Bytes(id.begin(), id.end()));
    AppendInt64(list, kInteger, 1);
    AppendTime(list, velmora::win::UnixToFileTime(thisUpdate), true);
    Bytes alg;
    AppendOid(alg, "1.3.14.3.2.26");
    AppendTlv(list, kSequence, alg);
    Bytes entries;
    for (const DerBytes& subjectId : subjects) {
        Bytes subject;
        AppendTlv(subject, kOctetString, Bytes(subjectId.begin(), subjectId.end()));
        AppendTlv(entries, kSequence, subject);
    }
    AppendTlv(list, kSequence, entries);
    return Tlv(kSequence, list);
}

} // namespace

DerBytes TrustListContent(const TrustListSpec& spec)
{
    using namespace ::capi::der;
    Bytes list;
    if (spec.version >= 0)
        AppendInt64(list, kInteger, spec.version);
    Bytes usage;
    for (const std::string& oid : spec.usage)
        AppendOid(usage, oid.c_str());
    AppendTlv(list, kSequence, usage);
    if (!spec.listId.empty())
        AppendTlv(list, kOctetString, Bytes(spec.listId.begin(), spec.listId.end()));
    if (spec.sequenceNumber >= 0)
        AppendInt64(list, kInteger, spec.sequenceNumber);
    AppendTime(list, velmora::win::UnixToFileTime(spec.thisUpdate), true);
    if (spec.nextUpdate != 0)
        AppendTime(list, velmora::win::UnixToFileTime(spec.nextUpdate), true);
    Bytes alg;
    AppendOid(alg, spec.subjectAlgorithm.c_str());
    AppendTlv(list, kSequence, alg);
    if (!spec.subjects.empty()) {
        Bytes entries;
        for (const TrustedSubject& subject : spec.subjects) {
            Bytes entry;
            AppendTlv(entry, kOctetString, Bytes(subject.id.begin(), subject.id.end()));
            if (!subject.attributes.empty()) {
                std::vector<Bytes> attributes;
                for (const auto& [oid, value] : subject.attributes) {
                    Bytes attribute;
                    AppendOid(attribute, oid.c_str());
                    AppendTlv(attribute, kSet, Bytes(value.begin(), value.end()));
                    attributes.push_back(Tlv(kSequence, attribute));
                }
                const Bytes set = SetOf(attributes);
                entry.insert(entry.end(), set.begin(), set.end());
            }
            AppendTlv(entries, kSequence, entry);
        }
        AppendTlv(list, kSequence, entries);
    }
    if (!spec.extensions.empty()) {
        Bytes extensions;
        for (const auto& [oid, value] : spec.extensions) {
            Bytes extension;
            AppendOid(extension, oid.c_str());
            AppendTlv(extension, kOctetString, Bytes(value.begin(), value.end()));
            AppendTlv(extensions, kSequence, extension);
        }
        AppendTlv(list, ContextTag(0, true), Tlv(kSequence, extensions));
    }
    const Bytes der = Tlv(kSequence, list);
    return DerBytes(der.begin(), der.end());
}

Tavi::Crypto::CCtl MakeTestCtl(const std::string& listId, std::int64_t thisUpdate, const TestCert* signer)
{
    return MakeTestCtl(listId, thisUpdate, signer, {});
}

Tavi::Crypto::CCtl MakeTestCtl(const std::string& listId, std::int64_t thisUpdate, const TestCert* signer,
                               const std::vector<DerBytes>& subjects, unsigned signFlags)
{
    const ::capi::der::Bytes content =
        TrustList(listId, thisUpdate, subjects.empty() ? std::vector<DerBytes>{DerBytes(20, 0xAB)} : subjects);
    DerBytes der;
    if (signer != nullptr) {
        const unsigned char* p = signer->der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(signer->der.size()));
        BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        CMS_ContentInfo* cms = CMS_sign(x, signer->key.get(), nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | signFlags);
        ASN1_OBJECT* type = OBJ_txt2obj("1.3.6.1.4.1.311.10.1", 1);
        CMS_set1_eContentType(cms, type);
        CMS_final(cms, in, nullptr, CMS_BINARY);
        unsigned char* out = nullptr;
        const int length = i2d_CMS_ContentInfo(cms, &out);
        der.assign(out, out + length);
        OPENSSL_free(out);
        ASN1_OBJECT_free(type);
        CMS_ContentInfo_free(cms);
        BIO_free(in);
        X509_free(x);
    } else {
        using namespace ::capi::der;
        Bytes encap;
        AppendOid(encap, "1.3.6.1.4.1.311.10.1");
        AppendTlv(encap, ContextTag(0, true), Tlv(kOctetString, content));
        Bytes signedData;
        AppendInt64(signedData, kInteger, 1);
        AppendTlv(signedData, kSet, Bytes{});
        AppendTlv(signedData, kSequence, encap);
        AppendTlv(signedData, kSet, Bytes{});
        Bytes info;
        AppendOid(info, "1.2.840.113549.1.7.2");
        AppendTlv(info, ContextTag(0, true), Tlv(kSequence, signedData));
        der = Tlv(kSequence, info);
    }
    Tavi::Crypto::CCtl ctl;
    ctl.CreateCTLContext(Tavi::CBlob(der.data(), der.size()));
    return ctl;
}

FileKeySigner MakeFileKeySigner(const std::wstring& container, const std::wstring& cn, bool gost)
{
    using namespace Tavi::Crypto;
    FileKeySigner made;
    CProvInfo info;
    info.m_dwKind = PROVINFO_KIND_OPENSSL;
    made.engine = CEngine::CreateEngine(info, nullptr);
    if (gost) {
        // A GOST key of the gost engine placed in the container as PEM (read like a sealed key).
        if (!::capi::LoadGostEngine()) {
            made.engine = RCIPtr<CEngine>();
            return made;
        }
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "gost2012_256", nullptr);
        const bool generated = ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
                               EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0 && EVP_PKEY_keygen(ctx, &key) > 0;
        EVP_PKEY_CTX_free(ctx);
        EXPECT_TRUE(generated);
        const auto folder = CEngineOpenSSL::KeyFolder() / container;
        std::filesystem::create_directories(folder);
        FILE* out = std::fopen((folder / "rsa.key").c_str(), "w");
        EXPECT_TRUE(out != nullptr && key != nullptr && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr));
        if (out != nullptr)
            std::fclose(out);
        EVP_PKEY_free(key);
        made.engine->OpenContainer(made.container, container.c_str(), 0, nullptr, true, false);
    } else {
        made.engine->GenerateKeyPair(made.container, container.c_str(), 0, nullptr, 0, false, 0, true, false);
    }
    CCertificateInfo description;
    description.SetCertInfoVersion(2);
    const CCertName subject(L"CN=" + cn + L", O=Velmora", CERT_X500_NAME_STR);
    description.SetSubject(subject);
    description.SetIssuer(subject);
    description.SetNotBefore(Tavi::CDateTime(std::time(nullptr) - 60));
    description.SetNotAfter(Tavi::CDateTime(std::time(nullptr) + 3600));
    made.certificate.CreateCertificateContext(
        made.engine->CreateSelfSignedCertificate(description, 0, made.container, nullptr, true));
    return made;
}

std::vector<ProviderKeyCase> ProviderKeyCases()
{
    return {{"Rsa", PROV_RSA_AES, szOID_RSA_SHA256RSA, "2.16.840.1.101.3.4.2.1", false},
            {"Gost2012_256", PROV_GOST_2012_256, "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.2.2", true}};
}

Tavi::Crypto::CSigner ReadOnlySigner(const Tavi::CBlob& message, const Tavi::Crypto::CCertificate& listed,
                                     Tavi::Crypto::CCertificate& certificate)
{
    Tavi::Crypto::CCtl ctl;
    ctl.CreateCTLContext(message);
    EXPECT_FALSE(ctl.FindSubjectInCTL(listed.GetCertContext(true)).IsEmpty());
    Tavi::Crypto::CSigner read;
    EXPECT_EQ(1u, ctl.GetSignerCount());
    if (ctl.GetSignerCount() == 1) {
        ctl.GetSigner(read, 0);
        EXPECT_TRUE(read.GetCertificate(certificate));
    }
    return read;
}

Tavi::Crypto::CCertificate ProviderKeyCertificate(const std::vector<BYTE>& certificateDer, DWORD providerType,
                                                  const std::wstring& container)
{
    Tavi::Crypto::CCertificate cert;
    cert.CreateCertificateContext(Tavi::CBlob(certificateDer.data(), certificateDer.size()));
    const std::wstring provider = velmora::capi::OwnProviderName(providerType);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<wchar_t*>(container.c_str());
    info.pwszProvName = const_cast<wchar_t*>(provider.c_str());
    info.dwProvType = providerType;
    info.dwKeySpec = AT_SIGNATURE;
    CertSetCertificateContextProperty(cert.GetCertContext(true), CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    return cert;
}

OpensslCtlCheck CheckCtlWithOpenssl(const Tavi::CBlob& message, const std::filesystem::path& dir, bool gost)
{
    OpensslCtlCheck check;
    const auto der = dir / "ctl.der";
    WriteFile(der, std::string(message.begin(), message.end()));
    const CommandResult parsed = RunCommand({"openssl", "asn1parse", "-inform", "DER", "-in", der.string()});
    check.log += parsed.err;
    // The SEQUENCE inside the [0] that follows the trust list's content type.
    std::istringstream lines(parsed.out);
    std::string line;
    bool afterType = false;
    bool afterWrapper = false;
    long offset = -1;
    long header = 0;
    long length = 0;
    const std::regex element(R"(^\s*(\d+):d=\s*\d+\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+cons:\s+SEQUENCE)");
    while (std::getline(lines, line) && offset < 0) {
        std::smatch m;
        if (line.find(":1.3.6.1.4.1.311.10.1") != std::string::npos && line.find("OBJECT") != std::string::npos)
            afterType = true;
        else if (afterType && line.find("cont [ 0 ]") != std::string::npos)
            afterWrapper = true;
        else if (afterWrapper && std::regex_search(line, m, element)) {
            offset = std::stol(m[1]);
            header = std::stol(m[2]);
            length = std::stol(m[3]);
        }
    }
    if (offset < 0 || static_cast<std::size_t>(offset + header + length) > message.GetSize()) {
        check.log += "no trust list content in:\n" + parsed.out;
        return check;
    }
    const auto octets = dir / "content.bin";
    WriteFile(octets, std::string(message.begin() + offset + header, message.begin() + offset + header + length));

    std::vector<std::string> verify{"openssl", "smime", "-verify", "-noverify", "-binary", "-inform", "DER",
                                    "-in", der.string(), "-content", octets.string(), "-signer",
                                    (dir / "signer.pem").string(), "-out", (dir / "verified.bin").string()};
    if (gost)
        verify.insert(verify.begin() + 2, {"-engine", "gost"});
    const CommandResult verified = RunCommand(verify);
    check.log += verified.out + verified.err;
    check.verified = verified.exitCode == 0 && verified.err.find("Verification successful") != std::string::npos;
    if (check.verified) {
        const CommandResult signer = RunCommand({"openssl", "x509", "-in", (dir / "signer.pem").string(), "-outform",
                                                 "DER", "-out", (dir / "signer.der").string()});
        std::ifstream in(dir / "signer.der", std::ios::binary);
        check.signerDer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const CommandResult printed =
        RunCommand({"openssl", "pkcs7", "-inform", "DER", "-in", der.string(), "-print_certs", "-noout"});
    check.log += printed.err;
    std::istringstream certs(printed.out);
    while (std::getline(certs, line)) {
        if (line.rfind("subject=", 0) == 0)
            check.subjects.push_back(line.substr(line.find_first_not_of(' ', 8)));
    }
    std::sort(check.subjects.begin(), check.subjects.end());
    return check;
}

Tavi::CBlob CtlBytes(const Tavi::Crypto::CCtl& ctl)
{
    PCCTL_CONTEXT context = ctl.GetCTLContext(true);
    return Tavi::CBlob(context->pbCtlEncoded, context->cbCtlEncoded);
}

} // namespace velmora::test
