// ctest-labels: unit
// The signed container of the FTA format: signed with keys of our providers, its layout, the
// hash it records (the real one), where verification finds the signer certificate, and the
// containers and states it refuses.
#include "core/cms/tavi_SignedEngine.h"

#include "core/crypto/tavi_ProviderBackend.h"
#include "platform/capi/algid.h"
#include "platform/capi/store_api.h"
#include "support/blob_helpers.h"
#include "support/provider_certificates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using Tavi::CBlob;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CSignedEngine;
using Tavi::Crypto::CSigner;
using velmora::test::ErrorChain;
using velmora::test::ProviderCertificateSpec;

namespace {

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kGost94 = "1.2.643.2.2.9";
constexpr const char* kGost2012 = "1.2.643.7.1.1.2.2";

std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        const char* root = std::getenv("VELMORA_ROOT");
        auto path = std::filesystem::path(root != nullptr ? root : "/tmp") / "signed-engine";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

std::wstring WriteContent(const std::string& name, const std::string& content)
{
    const auto path = Folder() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.wstring();
}

std::uint32_t U32At(const CBlob& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void PutU32(CBlob& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

CCertificate SignerCertificate(DWORD type, const std::string& serial, bool inMy, const char* pin = nullptr,
                               const std::string& cn = {})
{
    ProviderCertificateSpec spec;
    spec.providerType = type;
    spec.container = L"signer-" + std::wstring(serial.begin(), serial.end());
    spec.serialHex = serial;
    spec.keySpec = AT_SIGNATURE;
    spec.inMy = inMy;
    spec.pin = pin;
    spec.subjectCn = cn;
    return velmora::test::MakeProviderCertificate(spec);
}

CSigner SignerOf(const CCertificate& certificate, const char* hashOid)
{
    CSigner signer;
    signer.SetCertificate(certificate);
    signer.SetHashAlgorithm(hashOid);
    signer.SetVersion(1);
    signer.SetDetached(1);
    return signer;
}

CBlob SignFile(const CCertificate& certificate, const char* hashOid, const std::wstring& content)
{
    CSignedEngine engine;
    engine.AddSigner(SignerOf(certificate, hashOid), L"", 0x40);
    engine.Sign(content);
    CBlob container;
    engine.GetEncoded(container);
    return container;
}

CSigner VerifyFile(const std::wstring& content, const CBlob& container, const std::vector<CCertificate>* list = nullptr,
                   const std::wstring* folder = nullptr)
{
    CSignedEngine engine;
    engine.Verify(content, container, list, folder);
    std::vector<CSigner> signers;
    engine.GetSigners(signers);
    EXPECT_EQ(signers.size(), 1u);
    return signers.empty() ? CSigner() : signers.front();
}

struct HashCase {
    const char* name;
    DWORD providerType;
    const char* hashOid;
    ALG_ID recorded;
};

// Verification hashes on a verify context of an installed provider: ours are registered.
class SignedContainer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L); }
};

class SignedContainerHashes : public ::testing::TestWithParam<HashCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L); }
};

TEST_P(SignedContainerHashes, RecordTheHashUsedAndVerifyFromTheStore)
{
    const HashCase& c = GetParam();
    const CCertificate user = SignerCertificate(c.providerType, "7A01", true);
    const std::wstring content = WriteContent("content.txt", "The content of a detached signature.\n");
    const CBlob container = SignFile(user, c.hashOid, content);

    // version 1 | 20-byte thumbprint | name | key blob | hash | signature
    ASSERT_GT(container.size(), 40u);
    EXPECT_EQ(U32At(container, 0), 1u);
    EXPECT_EQ(U32At(container, 4), 20u);
    const std::size_t nameAt = 8 + 20;
    const std::uint32_t nameLength = U32At(container, nameAt);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(container.data()) + nameAt + 4, nameLength), "CN=User 7A01");
    const std::size_t keyAt = nameAt + 4 + nameLength;
    const std::size_t hashAt = keyAt + 4 + U32At(container, keyAt);
    EXPECT_EQ(U32At(container, hashAt), c.recorded);
    EXPECT_EQ(U32At(container, hashAt + 4) + hashAt + 8, container.size());

    const CSigner signer = VerifyFile(content, container);
    EXPECT_EQ(signer.GetFtaStatus(), CSignedEngine::kStatusCorrect);
    EXPECT_EQ(signer.GetSignatureType(), CSignedEngine::kSignatureTypeFta);
    EXPECT_EQ(signer.GetHashAlgorithm(), c.hashOid);
    EXPECT_FALSE(signer.GetHashEncryptionAlgorithm().empty());
    CCertificate found;
    ASSERT_TRUE(signer.GetCertificate(found));
    EXPECT_TRUE(found.CompareCertificate(user, CCertificate::kDefaultEncoding));

    // Changed content: incorrect. Trailing bytes and another name text: still correct.
    const std::wstring changed = WriteContent("changed.txt", "The content of a detached signature!\n");
    EXPECT_EQ(VerifyFile(changed, container).GetFtaStatus(), CSignedEngine::kStatusIncorrect);
    CBlob trailing = container;
    trailing.Append(CBlob(7));
    EXPECT_EQ(VerifyFile(content, trailing).GetFtaStatus(), CSignedEngine::kStatusCorrect);
    CBlob renamed;
    renamed.Append(container.data(), nameAt);
    const std::string other = "Somebody else entirely";
    CBlob length(4);
    PutU32(length, 0, static_cast<std::uint32_t>(other.size()));
    renamed.Append(length);
    renamed.Append(reinterpret_cast<const unsigned char*>(other.data()), other.size());
    renamed.Append(container.data() + nameAt + 4 + nameLength, container.size() - nameAt - 4 - nameLength);
    EXPECT_EQ(VerifyFile(content, renamed).GetFtaStatus(), CSignedEngine::kStatusCorrect);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedContainerHashes,
    ::testing::Values(HashCase{"Gost94", PROV_GOST_2012_256, kGost94, CALG_GR3411},
                      HashCase{"Gost2012", PROV_GOST_2012_256, kGost2012, CALG_GR3411_2012_256},
                      HashCase{"RsaSha256", PROV_RSA_AES, kSha256, CALG_SHA_256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedContainer, SignerCertificateFromTheListOrTheFolderElseInsufficientInfo)
{
    const CCertificate user = SignerCertificate(PROV_GOST_2012_256, "7B01", false);
    const std::wstring content = WriteContent("empty.bin", ""); // an empty file is the hash of no data
    const CBlob container = SignFile(user, kGost2012, content);

    const CSigner nowhere = VerifyFile(content, container);
    EXPECT_EQ(nowhere.GetFtaStatus(), CSignedEngine::kStatusInsufficientInfo);
    CCertificate none;
    EXPECT_FALSE(nowhere.GetCertificate(none));
    EXPECT_TRUE(nowhere.GetHashEncryptionAlgorithm().empty());

    const std::vector<CCertificate> list{user};
    EXPECT_EQ(VerifyFile(content, container, &list).GetFtaStatus(), CSignedEngine::kStatusCorrect);

    CBlob thumbprint;
    user.GetCertificateContextProperty(CERT_SHA1_HASH_PROP_ID, thumbprint);
    std::string lower;
    std::string upper;
    for (unsigned char b : thumbprint) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        lower += hex;
        std::snprintf(hex, sizeof hex, "%02X", b);
        upper += hex;
    }
    const auto certs = Folder() / "certs";
    std::filesystem::create_directories(certs);
    const CBlob der = user.GetEncoded();
    std::ofstream(certs / (upper + ".cer"), std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    std::ofstream(certs / (lower + ".cerx"), std::ios::binary) << "not a certificate"; // logged, passed over
    const std::wstring folder = certs.wstring() + L"/";
    EXPECT_EQ(VerifyFile(content, container, nullptr, &folder).GetFtaStatus(),
              CSignedEngine::kStatusInsufficientInfo); // names compare with case here
    std::ofstream(certs / (lower + ".cer"), std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    EXPECT_EQ(VerifyFile(content, container, nullptr, &folder).GetFtaStatus(), CSignedEngine::kStatusCorrect);
}

TEST_F(SignedContainer, TruncatedAndUnknownContainersAreRefused)
{
    const CCertificate user = SignerCertificate(PROV_RSA_AES, "7C01", true);
    const std::wstring content = WriteContent("c.txt", "abc");
    const CBlob good = SignFile(user, kSha256, content);
    const std::size_t nameAt = 28;
    const std::size_t keyAt = nameAt + 4 + U32At(good, nameAt);
    const std::size_t hashAt = keyAt + 4 + U32At(good, keyAt);

    CBlob version2 = good;
    PutU32(version2, 0, 2);
    CBlob otherHash = good;
    PutU32(otherHash, hashAt, 0x6610); // AES-256: not a hash
    CBlob tooLong = good;
    PutU32(tooLong, keyAt, 0x7FFFFFFF);
    struct Case {
        const char* name;
        CBlob container;
        int error;
    };
    const Case cases[] = {{"three bytes", CBlob(good.data(), 3), 528},
                          {"version 2", version2, 32000},
                          {"not a hash", otherHash, 32000},
                          {"length beyond the rest", tooLong, 528},
                          {"signature cut", CBlob(good.data(), good.size() - 1), 528}};
    for (const Case& c : cases) {
        CSignedEngine engine;
        EXPECT_EQ(ErrorChain([&] { engine.Verify(content, c.container, nullptr, nullptr); }),
                  (std::vector<int>{565, c.error}))
            << c.name;
    }
}

TEST_F(SignedContainer, OperationsOutOfOrderPinAndNamesWithoutCp1251)
{
    const CCertificate locked = SignerCertificate(PROV_RSA_AES, "7D01", true, "4321");
    const std::wstring content = WriteContent("d.txt", "content");
    {
        CSignedEngine engine;
        CBlob nothing;
        EXPECT_EQ(ErrorChain([&] { engine.GetEncoded(nothing); }), (std::vector<int>{564, 508}));
        EXPECT_EQ(ErrorChain([&] { engine.Sign(content); }), (std::vector<int>{568, 508}));
        EXPECT_EQ(ErrorChain([&] { engine.AddSigner(CSigner(), L"", 0x40); }), (std::vector<int>{566, 508}));
        // A wrong PIN fails the test signature; the engine stays without a signer.
        EXPECT_FALSE(ErrorChain([&] { engine.AddSigner(SignerOf(locked, kSha256), L"0000", 0x40); }).empty());
        engine.AddSigner(SignerOf(locked, kSha256), L"4321", 0x40);
        EXPECT_EQ(ErrorChain([&] { engine.AddSigner(SignerOf(locked, kSha256), L"4321", 0x40); }),
                  (std::vector<int>{566, 508}));
        engine.Sign(content);
        EXPECT_EQ(ErrorChain([&] { engine.Sign(content); }), (std::vector<int>{568, 508}));
        CBlob container;
        engine.GetEncoded(container);
        EXPECT_EQ(VerifyFile(content, container).GetFtaStatus(), CSignedEngine::kStatusCorrect);
    }
    const CCertificate omega = SignerCertificate(PROV_RSA_AES, "7D02", true, nullptr, "Ω user");
    CSignedEngine engine;
    engine.AddSigner(SignerOf(omega, kSha256), L"", 0x40);
    engine.Sign(content);
    CBlob container;
    const auto chain = ErrorChain([&] { engine.GetEncoded(container); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 564);
}

} // namespace

namespace {

// A container that names a certificate by its thumbprint but carries another key (and a signature
// made with that key) is not taken for the certificate's: no certificate, status 2.
TEST_F(SignedContainer, AnotherKeyUnderTheThumbprintFindsNoCertificate)
{
    const CCertificate named = SignerCertificate(PROV_RSA_AES, "7E01", true);
    const CCertificate other = SignerCertificate(PROV_RSA_AES, "7E02", true);
    const std::wstring content = WriteContent("e.txt", "content signed by the other key");
    const CBlob byNamed = SignFile(named, kSha256, content);
    const CBlob byOther = SignFile(other, kSha256, content);
    // The thumbprint of the named certificate in front of the other's fields.
    CBlob forged(byNamed.data(), 8 + 20);
    forged.Append(byOther.data() + 8 + 20, byOther.size() - 8 - 20);
    const std::vector<CCertificate> list{named};
    const CSigner signer = VerifyFile(content, forged, &list);
    EXPECT_EQ(signer.GetFtaStatus(), CSignedEngine::kStatusInsufficientInfo);
    CCertificate none;
    EXPECT_FALSE(signer.GetCertificate(none));
    EXPECT_EQ(VerifyFile(content, byOther).GetFtaStatus(), CSignedEngine::kStatusCorrect);
}

} // namespace
