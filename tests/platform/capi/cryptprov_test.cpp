// ctest-labels: unit
// Our software providers through the CryptoAPI-named calls: containers for every provider type,
// container names on disk, sealed keys, PINs, hashes, signatures, key blobs and session keys.
#include "platform/capi/cryptprov.h"
#include "platform/capi/dpapi.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
namespace fs = std::filesystem;

struct ProviderCase {
    DWORD type;
    ALG_ID hash;
    ALG_ID signAlg;
};

const ProviderCase kProviders[] = {
    {PROV_RSA_AES, CALG_SHA_256, CALG_RSA_SIGN},
    {PROV_GOST_2001_DH, CALG_GR3411, CALG_GR3410EL},
    {PROV_GOST_2012_256, CALG_GR3411_2012_256, CALG_GR3410_12_256},
    {PROV_GOST_2012_512, CALG_GR3411_2012_512, CALG_GR3410_12_512},
};

fs::path TypeFolder(DWORD type) { return velmora::test::TestRoot() / "user/data/csp/user" / std::to_string(type); }

// A provider context released at the end of the scope.
struct Prov {
    HCRYPTPROV h = 0;
    ~Prov()
    {
        if (h != 0)
            CryptReleaseContext(h, 0);
    }
};

struct KeyH {
    HCRYPTKEY h = 0;
    ~KeyH()
    {
        if (h != 0)
            CryptDestroyKey(h);
    }
};

struct HashH {
    HCRYPTHASH h = 0;
    ~HashH()
    {
        if (h != 0)
            CryptDestroyHash(h);
    }
};

Bytes HashValue(HCRYPTHASH hash)
{
    DWORD size = 0;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    Bytes value(size);
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0));
    value.resize(size);
    return value;
}

Bytes Sign(HCRYPTPROV prov, ALG_ID hashAlg, const std::string& data, DWORD spec = AT_SIGNATURE)
{
    HashH hash;
    EXPECT_TRUE(CryptCreateHash(prov, hashAlg, 0, 0, &hash.h)) << std::hex << GetLastError();
    EXPECT_TRUE(CryptHashData(hash.h, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0));
    DWORD size = 0;
    if (!CryptSignHashW(hash.h, spec, nullptr, 0, nullptr, &size))
        return {};
    Bytes signature(size);
    EXPECT_TRUE(CryptSignHashW(hash.h, spec, nullptr, 0, signature.data(), &size)) << std::hex << GetLastError();
    signature.resize(size);
    return signature;
}

Bytes SpkiDer(HCRYPTPROV prov, DWORD spec)
{
    DWORD size = 0;
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, spec, X509_ASN_ENCODING, nullptr, &size)) << std::hex << GetLastError();
    Bytes buffer(size);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, spec, X509_ASN_ENCODING, info, &size));
    DWORD derSize = 0;
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr, &derSize));
    Bytes der(derSize);
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, der.data(), &derSize));
    der.resize(derSize);
    return der;
}

// A certificate for the public key, signed by a throwaway RSA key (only its key matters here).
Bytes CertificateFor(const Bytes& spki)
{
    const unsigned char* p = spki.data();
    EVP_PKEY* subject = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    EVP_PKEY* issuer = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("container test"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, subject);
    X509_sign(cert, issuer, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(issuer);
    EVP_PKEY_free(subject);
    return out;
}

std::vector<std::string> EnumContainers(HCRYPTPROV prov)
{
    std::vector<std::string> names;
    DWORD size = 0;
    if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST))
        return names;
    std::vector<char> buffer(size);
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD length = size;
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer.data()), &length, flags)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(buffer.data());
    }
    return names;
}

unsigned ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class ProviderTypes : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(ProviderTypes, ContainerLifecycleSignatureAndCertificate)
{
    const ProviderCase& c = GetParam();
    const std::wstring provider = velmora::capi::OwnProviderName(c.type);
    const std::wstring container = L"lifecycle " + std::to_wstring(c.type);
    Bytes certificate;
    {
        Prov prov;
        ASSERT_TRUE(CryptAcquireContextW(&prov.h, container.c_str(), provider.c_str(), c.type, CRYPT_NEWKEYSET))
            << std::hex << GetLastError();
        Prov again;
        EXPECT_FALSE(CryptAcquireContextW(&again.h, container.c_str(), provider.c_str(), c.type, CRYPT_NEWKEYSET));
        EXPECT_EQ(GetLastError(), NTE_EXISTS);

        KeyH missing;
        EXPECT_FALSE(CryptGetUserKey(prov.h, AT_SIGNATURE, &missing.h));
        EXPECT_EQ(GetLastError(), NTE_NO_KEY);

        KeyH key;
        ASSERT_TRUE(CryptGenKey(prov.h, AT_SIGNATURE, 0, &key.h)) << std::hex << GetLastError();
        ALG_ID alg = 0;
        DWORD size = sizeof(alg);
        ASSERT_TRUE(CryptGetKeyParam(key.h, KP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0));
        EXPECT_EQ(alg, c.signAlg);
        if (c.type == PROV_RSA_AES) {
            DWORD bits = 0;
            size = sizeof(bits);
            ASSERT_TRUE(CryptGetKeyParam(key.h, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
            EXPECT_EQ(bits, 2048u); // the default length
        }

        // KP_CERTIFICATE: none yet, then the stored bytes come back unchanged.
        size = 0;
        EXPECT_FALSE(CryptGetKeyParam(key.h, KP_CERTIFICATE, nullptr, &size, 0));
        EXPECT_EQ(GetLastError(), SCARD_E_NO_SUCH_CERTIFICATE);
        certificate = CertificateFor(SpkiDer(prov.h, AT_SIGNATURE));
        ASSERT_TRUE(CryptSetKeyParam(key.h, KP_CERTIFICATE, certificate.data(), 0)) << std::hex << GetLastError();
    }
    {
        // Reopened: the pair, its certificate and a signature that its public key accepts.
        Prov prov;
        ASSERT_TRUE(CryptAcquireContextW(&prov.h, container.c_str(), provider.c_str(), c.type, 0));
        KeyH key;
        ASSERT_TRUE(CryptGetUserKey(prov.h, AT_SIGNATURE, &key.h));
        DWORD size = 0;
        ASSERT_TRUE(CryptGetKeyParam(key.h, KP_CERTIFICATE, nullptr, &size, 0));
        Bytes stored(size);
        ASSERT_TRUE(CryptGetKeyParam(key.h, KP_CERTIFICATE, stored.data(), &size, 0));
        EXPECT_EQ(stored, certificate);
        // A certificate for another key is not kept with this pair.
        EVP_PKEY* other = EVP_RSA_gen(1024);
        unsigned char* otherDer = nullptr;
        const int otherLength = i2d_PUBKEY(other, &otherDer);
        const Bytes foreign = CertificateFor(Bytes(otherDer, otherDer + otherLength));
        OPENSSL_free(otherDer);
        EVP_PKEY_free(other);
        EXPECT_FALSE(CryptSetKeyParam(key.h, KP_CERTIFICATE, foreign.data(), 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);

        const Bytes signature = Sign(prov.h, c.hash, "signed data");
        ASSERT_FALSE(signature.empty()) << std::hex << GetLastError();
        HashH hash;
        ASSERT_TRUE(CryptCreateHash(prov.h, c.hash, 0, 0, &hash.h));
        ASSERT_TRUE(CryptHashData(hash.h, reinterpret_cast<const BYTE*>("signed data"), 11, 0));
        EXPECT_TRUE(CryptVerifySignatureW(hash.h, signature.data(), static_cast<DWORD>(signature.size()), key.h,
                                          nullptr, 0))
            << std::hex << GetLastError();
        Bytes wrong = signature;
        wrong[wrong.size() / 2] ^= 0x40;
        HashH again;
        ASSERT_TRUE(CryptCreateHash(prov.h, c.hash, 0, 0, &again.h));
        ASSERT_TRUE(CryptHashData(again.h, reinterpret_cast<const BYTE*>("signed data"), 11, 0));
        EXPECT_FALSE(
            CryptVerifySignatureW(again.h, wrong.data(), static_cast<DWORD>(wrong.size()), key.h, nullptr, 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);

        std::vector<std::string> names = EnumContainers(prov.h);
        const std::string expected = "lifecycle " + std::to_string(c.type);
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end());
    }
    // Deleted: no context comes back, and the container is gone.
    HCRYPTPROV deleted = 1;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, container.c_str(), provider.c_str(), c.type, CRYPT_DELETEKEYSET));
    EXPECT_EQ(deleted, 0u);
    Prov gone;
    EXPECT_FALSE(CryptAcquireContextW(&gone.h, container.c_str(), provider.c_str(), c.type, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ProviderTypes, ::testing::ValuesIn(kProviders),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST(ContainerNames, EscapedIntoOneFolderAndBack)
{
    for (const std::wstring name : {L"a/b", L"..", L".", L"../../etc", L"key 1 \u043a\u043b\u044e\u0447", L"%41"}) {
        const std::wstring escaped = velmora::capi::EscapeContainerName(name);
        ASSERT_FALSE(escaped.empty());
        EXPECT_EQ(escaped.find(L'/'), std::wstring::npos);
        EXPECT_NE(escaped[0], L'.');
        EXPECT_EQ(velmora::capi::UnescapeContainerName(escaped), name);

        Prov prov;
        ASSERT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(), PROV_RSA_AES,
                                         CRYPT_NEWKEYSET))
            << std::hex << GetLastError();
        HCRYPTPROV deleted = 0;
        EXPECT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(), PROV_RSA_AES,
                                         CRYPT_DELETEKEYSET));
    }
    // Whatever the names did, the type's folder and everything around it are still there.
    EXPECT_TRUE(fs::is_directory(TypeFolder(PROV_RSA_AES)));
    EXPECT_TRUE(fs::is_directory(velmora::test::TestRoot() / "user/data"));

    // Names that cannot name a folder are refused.
    Prov prov;
    EXPECT_FALSE(CryptAcquireContextW(&prov.h, L"", velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET_PARAM);
    EXPECT_FALSE(
        CryptAcquireContextW(&prov.h, std::wstring(300, L'x').c_str(), velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(), PROV_RSA_AES,
                             CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET_PARAM);
    EXPECT_TRUE(velmora::capi::UnescapeContainerName(L"..").empty());
    EXPECT_TRUE(velmora::capi::UnescapeContainerName(L"a%2").empty());
}

TEST(ContainerFiles, MachineContainersLiveApartFromTheUsers)
{
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_GOST_2012_512);
    Prov machine;
    ASSERT_TRUE(CryptAcquireContextW(&machine.h, L"machine key", provider.c_str(), PROV_GOST_2012_512,
                                     CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET))
        << std::hex << GetLastError();
    KeyH key;
    ASSERT_TRUE(CryptGenKey(machine.h, AT_SIGNATURE, 0, &key.h));
    EXPECT_TRUE(fs::is_directory(velmora::test::TestRoot() / "machine/data/csp/machine/81/machine%20key"));

    Prov user;
    EXPECT_FALSE(CryptAcquireContextW(&user.h, L"machine key", provider.c_str(), PROV_GOST_2012_512, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    Prov listMachine, listUser;
    ASSERT_TRUE(CryptAcquireContextW(&listMachine.h, nullptr, provider.c_str(), PROV_GOST_2012_512,
                                     CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET));
    ASSERT_TRUE(CryptAcquireContextW(&listUser.h, nullptr, provider.c_str(), PROV_GOST_2012_512, CRYPT_VERIFYCONTEXT));
    const auto machineNames = EnumContainers(listMachine.h);
    const auto userNames = EnumContainers(listUser.h);
    EXPECT_NE(std::find(machineNames.begin(), machineNames.end(), "machine key"), machineNames.end());
    EXPECT_EQ(std::find(userNames.begin(), userNames.end(), "machine key"), userNames.end());
    HCRYPTPROV deleted = 0;
    EXPECT_TRUE(CryptAcquireContextW(&deleted, L"machine key", provider.c_str(), PROV_GOST_2012_512,
                                     CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET));
}

TEST(ContainerFiles, PrivateModesAndSealedKeys)
{
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, L"modes", velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET));
    KeyH key;
    ASSERT_TRUE(CryptGenKey(prov.h, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key.h));
    const fs::path folder = TypeFolder(PROV_RSA_AES) / "modes";
    EXPECT_EQ(ModeOf(folder), 0700u);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2);
    // The private key file is a data-protection blob, not PKCS#8 in the clear.
    const std::string sealed = velmora::test::ReadFile(folder / "exchange.key");
    ASSERT_GE(sealed.size(), 4u);
    EXPECT_EQ(sealed.substr(0, 4), "VDPB");

    // An exportable pair's private blob carries the same public key as its public blob.
    DWORD size = 0;
    ASSERT_TRUE(CryptExportKey(key.h, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
    Bytes priv(size);
    ASSERT_TRUE(CryptExportKey(key.h, 0, PRIVATEKEYBLOB, 0, priv.data(), &size));
    ASSERT_TRUE(CryptExportKey(key.h, 0, PUBLICKEYBLOB, 0, nullptr, &size));
    Bytes pub(size);
    ASSERT_TRUE(CryptExportKey(key.h, 0, PUBLICKEYBLOB, 0, pub.data(), &size));
    ASSERT_EQ(pub.size(), 8u + 12u + 128u);
    EXPECT_EQ(std::memcmp(pub.data() + 20, priv.data() + 20, 128), 0);
    EXPECT_EQ(priv[0], PRIVATEKEYBLOB);
    EXPECT_EQ(std::memcmp(priv.data() + 8, "RSA2", 4), 0);

    // The imported private blob signs what the container's public key accepts.
    Prov verify;
    ASSERT_TRUE(CryptAcquireContextW(&verify.h, nullptr, velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(), PROV_RSA_AES,
                                     CRYPT_VERIFYCONTEXT));
    KeyH imported;
    ASSERT_TRUE(CryptImportKey(verify.h, pub.data(), static_cast<DWORD>(pub.size()), 0, 0, &imported.h));
    const Bytes signature = Sign(prov.h, CALG_SHA1, "blob", AT_KEYEXCHANGE);
    HashH hash;
    ASSERT_TRUE(CryptCreateHash(verify.h, CALG_SHA1, 0, 0, &hash.h));
    ASSERT_TRUE(CryptHashData(hash.h, reinterpret_cast<const BYTE*>("blob"), 4, 0));
    EXPECT_TRUE(CryptVerifySignatureW(hash.h, signature.data(), static_cast<DWORD>(signature.size()), imported.h,
                                      nullptr, 0));
    OPENSSL_cleanse(priv.data(), priv.size());

    // A pair that is not exportable keeps its private blob.
    KeyH sign;
    ASSERT_TRUE(CryptGenKey(prov.h, AT_SIGNATURE, 1024u << 16, &sign.h));
    EXPECT_FALSE(CryptExportKey(sign.h, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), velmora::capi::NTE_BAD_KEY_STATE);
    // Lengths a provider would not make are refused.
    KeyH weak;
    EXPECT_FALSE(CryptGenKey(prov.h, AT_SIGNATURE, 512u << 16, &weak.h));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

TEST(Pins, SilentNeverPromptsAndWrongPinIsRefused)
{
    std::atomic<int> prompts{0};
    std::string answer = "right pin";
    velmora::capi::SetPinPrompt([&](const std::wstring&, const std::wstring&, velmora::capi::PinReason,
                                    std::string& pin) {
        ++prompts;
        pin = answer;
        return true;
    });
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_GOST_2012_256);
    {
        Prov prov;
        ASSERT_TRUE(CryptAcquireContextW(&prov.h, L"pinned", provider.c_str(), PROV_GOST_2012_256, CRYPT_NEWKEYSET));
        ASSERT_TRUE(CryptSetProvParam(prov.h, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("right pin"), 0));
        KeyH key;
        ASSERT_TRUE(CryptGenKey(prov.h, AT_SIGNATURE, 0, &key.h)) << std::hex << GetLastError();
    }
    EXPECT_EQ(prompts, 0);
    {
        Prov silent;
        ASSERT_TRUE(CryptAcquireContextW(&silent.h, L"pinned", provider.c_str(), PROV_GOST_2012_256, CRYPT_SILENT));
        EXPECT_TRUE(Sign(silent.h, CALG_GR3411_2012_256, "x").empty());
        EXPECT_EQ(GetLastError(), NTE_SILENT_CONTEXT);
        // The public key needs no PIN.
        EXPECT_FALSE(SpkiDer(silent.h, AT_SIGNATURE).empty());
        EXPECT_FALSE(CryptSetProvParam(silent.h, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("wrong"), CRYPT_SILENT));
        EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
        ASSERT_TRUE(
            CryptSetProvParam(silent.h, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("right pin"), CRYPT_SILENT));
        EXPECT_FALSE(Sign(silent.h, CALG_GR3411_2012_256, "x").empty());
    }
    EXPECT_EQ(prompts, 0);
    {
        Prov prompted;
        ASSERT_TRUE(CryptAcquireContextW(&prompted.h, L"pinned", provider.c_str(), PROV_GOST_2012_256, 0));
        EXPECT_FALSE(Sign(prompted.h, CALG_GR3411_2012_256, "x").empty());
        EXPECT_EQ(prompts, 1);
    }
    {
        answer = "wrong pin";
        Prov prompted;
        ASSERT_TRUE(CryptAcquireContextW(&prompted.h, L"pinned", provider.c_str(), PROV_GOST_2012_256, 0));
        EXPECT_TRUE(Sign(prompted.h, CALG_GR3411_2012_256, "x").empty());
        EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
    }
    velmora::capi::SetPinPrompt(nullptr);
    HCRYPTPROV deleted = 0;
    CryptAcquireContextW(&deleted, L"pinned", provider.c_str(), PROV_GOST_2012_256, CRYPT_DELETEKEYSET);
}

// A container's private key handed to OpenSSL: unlocked as for signing, a reference of its own
// that outlives the context, and the pair the public key names.
TEST(OpenSslKeys, ContainerKeyIsHandedOutAsForSigning)
{
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_RSA_AES);
    {
        Prov prov;
        ASSERT_TRUE(CryptAcquireContextW(&prov.h, L"for tls", provider.c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET));
        ASSERT_TRUE(CryptSetProvParam(prov.h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("1234"), 0));
        KeyH key;
        ASSERT_TRUE(CryptGenKey(prov.h, AT_KEYEXCHANGE, 0, &key.h)) << std::hex << GetLastError();
    }
    EVP_PKEY* pkey = nullptr;
    Bytes spki;
    {
        Prov silent;
        ASSERT_TRUE(CryptAcquireContextW(&silent.h, L"for tls", provider.c_str(), PROV_RSA_AES, CRYPT_SILENT));
        const struct {
            HCRYPTPROV prov;
            DWORD spec;
            EVP_PKEY** out;
            DWORD error;
        } refusals[] = {
            {silent.h, AT_KEYEXCHANGE, nullptr, static_cast<DWORD>(ERROR_INVALID_PARAMETER)},
            {0, AT_KEYEXCHANGE, &pkey, NTE_BAD_UID},
            {silent.h, 7, &pkey, NTE_BAD_KEY},
            {silent.h, AT_SIGNATURE, &pkey, NTE_NO_KEY},         // no such pair
            {silent.h, AT_KEYEXCHANGE, &pkey, NTE_SILENT_CONTEXT}, // locked, and nothing may prompt
        };
        for (const auto& r : refusals) {
            EXPECT_FALSE(velmora::capi::AcquireProviderPrivateKey(r.prov, r.spec, r.out));
            EXPECT_EQ(GetLastError(), r.error) << std::hex << r.error;
            EXPECT_EQ(pkey, nullptr);
        }
        ASSERT_TRUE(CryptSetProvParam(silent.h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("1234"), CRYPT_SILENT));
        ASSERT_TRUE(velmora::capi::AcquireProviderPrivateKey(silent.h, AT_KEYEXCHANGE, &pkey)) << std::hex
                                                                                                << GetLastError();
        spki = SpkiDer(silent.h, AT_KEYEXCHANGE);
    }
    ASSERT_NE(pkey, nullptr);
    const BYTE* p = spki.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(pkey, pub), 1);
    BIGNUM* d = nullptr; // the private half, after the context went
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, "d", &d), 1);
    BN_clear_free(d);
    EVP_PKEY_free(pub);
    EVP_PKEY_free(pkey);

    Prov verify;
    ASSERT_TRUE(CryptAcquireContextW(&verify.h, nullptr, provider.c_str(), PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(velmora::capi::AcquireProviderPrivateKey(verify.h, AT_KEYEXCHANGE, &pkey));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    HCRYPTPROV deleted = 0;
    CryptAcquireContextW(&deleted, L"for tls", provider.c_str(), PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

TEST(ProviderParams, NamesTypesAlgorithmsAndPins)
{
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_GOST_2012_512, CRYPT_VERIFYCONTEXT));
    DWORD size = 0;
    ASSERT_TRUE(CryptGetProvParam(prov.h, PP_NAME, nullptr, &size, 0));
    std::vector<char> name(size);
    ASSERT_TRUE(CryptGetProvParam(prov.h, PP_NAME, reinterpret_cast<BYTE*>(name.data()), &size, 0));
    EXPECT_STREQ(name.data(), "Velmora Software GOST R 34.10-2012 (512) Provider");
    DWORD type = 0;
    size = sizeof(type);
    ASSERT_TRUE(CryptGetProvParam(prov.h, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0));
    EXPECT_EQ(type, PROV_GOST_2012_512);

    std::vector<ALG_ID> algs;
    PROV_ENUMALGS alg{};
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        size = sizeof(alg);
        if (!CryptGetProvParam(prov.h, PP_ENUMALGS, reinterpret_cast<BYTE*>(&alg), &size, flags))
            break;
        algs.push_back(alg.aiAlgid);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_NE(std::find(algs.begin(), algs.end(), CALG_GR3411_2012_512), algs.end());
    EXPECT_NE(std::find(algs.begin(), algs.end(), CALG_GR3410_12_512), algs.end());

    EXPECT_FALSE(CryptSetProvParam(prov.h, PP_NAME, reinterpret_cast<const BYTE*>("x"), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
    EXPECT_FALSE(CryptGetProvParam(prov.h, 9999, nullptr, &size, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);

    // A name and a type that do not belong together, and an unknown name.
    Prov wrong;
    EXPECT_FALSE(CryptAcquireContextW(&wrong.h, nullptr, velmora::capi::OwnProviderName(PROV_RSA_AES).c_str(), PROV_GOST_2012_256,
                                      CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NO_MATCH);
    EXPECT_FALSE(CryptAcquireContextW(&wrong.h, nullptr, L"No such provider", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), NTE_PROV_DLL_NOT_FOUND);
    // A shared context lives until its last holder lets go.
    ASSERT_TRUE(CryptContextAddRef(prov.h, nullptr, 0));
    ASSERT_TRUE(CryptReleaseContext(prov.h, 0));
    EXPECT_TRUE(CryptGetProvParam(prov.h, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0));
}

TEST(Hashes, DuplicateCarriesTheRunningState)
{
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HashH first;
    ASSERT_TRUE(CryptCreateHash(prov.h, CALG_SHA_256, 0, 0, &first.h));
    ASSERT_TRUE(CryptHashData(first.h, reinterpret_cast<const BYTE*>("abc"), 3, 0));
    HashH copy;
    ASSERT_TRUE(CryptDuplicateHash(first.h, nullptr, 0, &copy.h));
    ASSERT_TRUE(CryptHashData(copy.h, reinterpret_cast<const BYTE*>("def"), 3, 0));

    unsigned char abc[32], abcdef[32];
    EVP_Digest("abc", 3, abc, nullptr, EVP_sha256(), nullptr);
    EVP_Digest("abcdef", 6, abcdef, nullptr, EVP_sha256(), nullptr);
    EXPECT_EQ(HashValue(first.h), Bytes(abc, abc + 32));
    EXPECT_EQ(HashValue(copy.h), Bytes(abcdef, abcdef + 32));
    // A finished hash takes no more data.
    EXPECT_FALSE(CryptHashData(first.h, reinterpret_cast<const BYTE*>("x"), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);

    ALG_ID alg = 0;
    DWORD size = sizeof(alg);
    ASSERT_TRUE(CryptGetHashParam(copy.h, HP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0));
    EXPECT_EQ(alg, CALG_SHA_256);
    HashH none;
    EXPECT_FALSE(CryptCreateHash(prov.h, CALG_GR3411, 0, 0, &none.h));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

// GOST R 34.11-2012, examples 1 and 2 of the standard. The standard writes messages and hash codes
// as numbers, most significant byte first: the bytes hashed and produced are their reverse.
TEST(Hashes, Gost2012MatchesTheStandardsExamples)
{
    struct Vector {
        const char* message;
        ALG_ID alg;
        const char* hash;
    };
    const char* m1 = "323130393837363534333231303938373635343332313039383736353433323130393837363534333231303938"
                     "373635343332313039383736353433323130";
    const char* m2 = "fbe2e5f0eee3c820fbeafaebef20fffbf0e1e0f0f520e0ed20e8ece0ebe5f0f2f120fff0eeec20f120faf2fee5"
                     "e2202ce8f6f3ede220e8e6eee1e8f0f2d1202ce8f0f2e5e220e5d1";
    const Vector vectors[] = {
        {m1, CALG_GR3411_2012_512,
         "486f64c1917879417fef082b3381a4e211c324f074654c38823a7b76f830ad00fa1fbae42b1285c0352f227524bc9ab16254288dd6863d"
         "ccd5b9f54a1ad0541b"},
        {m1, CALG_GR3411_2012_256, "00557be5e584fd52a449b16b0251d05d27f94ab76cbaa6da890b59d8ef1e159d"},
        {m2, CALG_GR3411_2012_512,
         "28fbc9bada033b1460642bdcddb90c3fb3e56c497ccd0f62b8a2ad4935e85f037613966de4ee00531ae60f3b5a47f8dae06915d5f2f194"
         "996fcabf2622e6881e"},
        {m2, CALG_GR3411_2012_256, "508f7e553c06501d749a66fc28c6cac0b005746d97537fa85d9e40904efed29d"},
    };
    auto bytesOf = [](const char* hex) {
        Bytes out;
        for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
            out.push_back(static_cast<BYTE>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
        std::reverse(out.begin(), out.end());
        return out;
    };
    for (const Vector& v : vectors) {
        Prov prov;
        ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr,
                                         v.alg == CALG_GR3411_2012_512 ? PROV_GOST_2012_512 : PROV_GOST_2012_256,
                                         CRYPT_VERIFYCONTEXT));
        const Bytes message = bytesOf(v.message);
        HashH hash;
        ASSERT_TRUE(CryptCreateHash(prov.h, v.alg, 0, 0, &hash.h)) << std::hex << v.alg;
        ASSERT_TRUE(CryptHashData(hash.h, message.data(), static_cast<DWORD>(message.size()), 0));
        EXPECT_EQ(HashValue(hash.h), bytesOf(v.hash)) << v.hash;
    }
}

TEST(SessionKeys, AesRoundTripPlaintextBlobAndLegacyCiphers)
{
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    KeyH key;
    ASSERT_TRUE(CryptGenKey(prov.h, CALG_AES_256, CRYPT_EXPORTABLE, &key.h));
    const std::string plain = "forty-one bytes of text to encrypt here!!";
    Bytes data(plain.begin(), plain.end());
    DWORD length = static_cast<DWORD>(data.size());
    ASSERT_TRUE(CryptEncrypt(key.h, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_EQ(length, 48u);
    data.resize(length);
    length = static_cast<DWORD>(plain.size());
    ASSERT_TRUE(CryptEncrypt(key.h, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())));
    EXPECT_EQ(length, 48u);

    DWORD size = 0;
    ASSERT_TRUE(CryptExportKey(key.h, 0, PLAINTEXTKEYBLOB, 0, nullptr, &size));
    Bytes blob(size);
    ASSERT_TRUE(CryptExportKey(key.h, 0, PLAINTEXTKEYBLOB, 0, blob.data(), &size));
    KeyH imported;
    ASSERT_TRUE(CryptImportKey(prov.h, blob.data(), size, 0, 0, &imported.h));
    ASSERT_TRUE(CryptDecrypt(imported.h, 0, TRUE, 0, data.data(), &length));
    EXPECT_EQ(std::string(data.begin(), data.begin() + length), plain);
    // The imported key was not made exportable.
    EXPECT_FALSE(CryptExportKey(imported.h, 0, PLAINTEXTKEYBLOB, 0, nullptr, &size));

    // RC2 and RC4 only read old data: no new keys, no encryption.
    KeyH rc4;
    EXPECT_FALSE(CryptGenKey(prov.h, CALG_RC4, 0, &rc4.h));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    struct {
        BLOBHEADER header{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RC4};
        DWORD length = 16;
        BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    } rc4Blob;
    ASSERT_TRUE(CryptImportKey(prov.h, reinterpret_cast<const BYTE*>(&rc4Blob), sizeof(rc4Blob), 0, 0, &rc4.h))
        << std::hex << GetLastError();
    Bytes old = {0x9a, 0x00, 0x12};
    DWORD oldLength = 3;
    EXPECT_TRUE(CryptDecrypt(rc4.h, 0, TRUE, 0, old.data(), &oldLength)) << std::hex << GetLastError();
    EXPECT_FALSE(CryptEncrypt(rc4.h, 0, TRUE, 0, old.data(), &oldLength, 3));
}

// Encrypts or decrypts data in calls of the given sizes, Final TRUE on the last only; the data
// grows in place as CryptoAPI callers do. Empty when a call fails (its error in lastError).
Bytes RunChunks(HCRYPTKEY key, bool encrypt, const Bytes& input, const std::vector<size_t>& sizes, DWORD& lastError)
{
    Bytes result;
    size_t offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const bool final = i + 1 == sizes.size();
        Bytes chunk(input.begin() + static_cast<long>(offset), input.begin() + static_cast<long>(offset + sizes[i]));
        offset += sizes[i];
        DWORD length = static_cast<DWORD>(chunk.size());
        chunk.resize(chunk.size() + 32);
        const BOOL ok = encrypt ? CryptEncrypt(key, 0, final, 0, chunk.data(), &length, static_cast<DWORD>(chunk.size()))
                                : CryptDecrypt(key, 0, final, 0, chunk.data(), &length);
        if (!ok) {
            lastError = GetLastError();
            return {};
        }
        result.insert(result.end(), chunk.begin(), chunk.begin() + length);
    }
    lastError = 0;
    return result;
}

// Streamed calls hand back every whole block; only the Final call pads and strips the padding.
TEST(SessionKeys, ChunkedCallsMatchOneShotAndOnlyFinalPads)
{
    struct Case {
        ALG_ID alg;
        size_t block;
    };
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    for (const Case& c : {Case{CALG_AES_128, 16}, Case{CALG_AES_256, 16}, Case{CALG_3DES, 8}}) {
        SCOPED_TRACE(c.alg);
        KeyH key;
        ASSERT_TRUE(CryptGenKey(prov.h, c.alg, 0, &key.h)) << std::hex << GetLastError();
        const BYTE iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_TRUE(CryptSetKeyParam(key.h, KP_IV, iv, 0));
        const size_t b = c.block;
        Bytes plain(5 * b + 3);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<BYTE>(i * 7 + 1);
        DWORD error = 0;
        const Bytes oneShot = RunChunks(key.h, true, plain, {plain.size()}, error);
        ASSERT_EQ(oneShot.size(), 6 * b) << std::hex << error;
        // Encrypting in pieces gives the same cipher text.
        EXPECT_EQ(RunChunks(key.h, true, plain, {2 * b, 3 * b + 3}, error), oneShot);
        EXPECT_EQ(RunChunks(key.h, true, plain, {b, 4 * b, 3}, error), oneShot);
        // A block-aligned message gets a whole block of padding.
        const Bytes aligned(plain.begin(), plain.begin() + static_cast<long>(4 * b));
        EXPECT_EQ(RunChunks(key.h, true, aligned, {aligned.size()}, error).size(), 5 * b);

        const std::vector<std::vector<size_t>> splits = {{6 * b}, {3 * b, 3 * b}, {b, 4 * b, b}, {6 * b, 0}};
        for (const auto& sizes : splits) {
            SCOPED_TRACE(sizes.size());
            // Every non-final call hands back all it was given; the final one strips the padding.
            EXPECT_EQ(RunChunks(key.h, false, oneShot, sizes, error), sizes.back() == 0 ? Bytes{} : plain)
                << std::hex << error;
            if (sizes.back() == 0) {
                EXPECT_EQ(error, static_cast<DWORD>(NTE_BAD_DATA)); // the padding went out with the last chunk
            }
        }
        // Bad padding: a wrong last byte, a zero, a value past the block, one inner byte off.
        for (const BYTE last : {BYTE(0), BYTE(b + 1), BYTE(0xff)}) {
            Bytes bad = plain;
            bad.resize(6 * b, static_cast<BYTE>(6 * b - plain.size()));
            bad.back() = last;
            const Bytes unpadded = RunChunks(key.h, true, bad, {bad.size()}, error);
            ASSERT_EQ(unpadded.size(), 7 * b);
            // Drop the padding block our encryption added, leaving the forged one last.
            const Bytes forged(unpadded.begin(), unpadded.begin() + static_cast<long>(6 * b));
            EXPECT_TRUE(RunChunks(key.h, false, forged, {forged.size()}, error).empty());
            EXPECT_EQ(error, static_cast<DWORD>(NTE_BAD_DATA));
        }
        {
            Bytes bad = plain;
            bad.resize(6 * b, static_cast<BYTE>(6 * b - plain.size()));
            bad[bad.size() - 2] ^= 1;
            const Bytes encrypted = RunChunks(key.h, true, bad, {bad.size()}, error);
            const Bytes forged(encrypted.begin(), encrypted.begin() + static_cast<long>(6 * b));
            EXPECT_TRUE(RunChunks(key.h, false, forged, {forged.size()}, error).empty());
            EXPECT_EQ(error, static_cast<DWORD>(NTE_BAD_DATA));
        }
        // Non-final calls take whole blocks only, in both directions, and a short final cipher text
        // is refused.
        DWORD length = 0;
        for (const bool encrypt : {true, false}) {
            Bytes part(b + 1, 0x42);
            length = static_cast<DWORD>(part.size());
            part.resize(part.size() + b);
            EXPECT_FALSE(encrypt ? CryptEncrypt(key.h, 0, FALSE, 0, part.data(), &length, static_cast<DWORD>(part.size()))
                                 : CryptDecrypt(key.h, 0, FALSE, 0, part.data(), &length));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
        }
        EXPECT_TRUE(RunChunks(key.h, false, Bytes(oneShot.begin(), oneShot.end() - 1), {oneShot.size() - 1}, error).empty());
        EXPECT_EQ(error, static_cast<DWORD>(NTE_BAD_DATA));
        // A buffer too small for the padded result says how much is needed and keeps the stream.
        Bytes small = plain;
        length = static_cast<DWORD>(small.size());
        EXPECT_FALSE(CryptEncrypt(key.h, 0, TRUE, 0, small.data(), &length, static_cast<DWORD>(small.size())));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(length, 6 * b);
        EXPECT_EQ(RunChunks(key.h, true, plain, {plain.size()}, error), oneShot);
    }
}

TEST(SessionKeys, SimpleBlobsAndRsaKeyExchange)
{
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_RSA_AES);
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, L"exchange", provider.c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET));
    KeyH exchange;
    ASSERT_TRUE(CryptGenKey(prov.h, AT_KEYEXCHANGE, 1024u << 16, &exchange.h));
    KeyH session;
    ASSERT_TRUE(CryptGenKey(prov.h, CALG_AES_128, CRYPT_EXPORTABLE, &session.h));

    DWORD size = 0;
    ASSERT_TRUE(CryptExportKey(session.h, exchange.h, SIMPLEBLOB, 0, nullptr, &size)) << std::hex << GetLastError();
    Bytes blob(size);
    ASSERT_TRUE(CryptExportKey(session.h, exchange.h, SIMPLEBLOB, 0, blob.data(), &size));
    ASSERT_EQ(size, 8u + 4u + 128u);
    EXPECT_EQ(blob[0], SIMPLEBLOB);

    Bytes data = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'd', 'a', 't', 'a'};
    DWORD length = static_cast<DWORD>(data.size());
    data.resize(32);
    ASSERT_TRUE(CryptEncrypt(session.h, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())));
    for (const bool byHandle : {false, true}) {
        // Unwrapped with the container's own exchange pair, or with the given key.
        Prov other;
        ASSERT_TRUE(CryptAcquireContextW(&other.h, L"exchange", provider.c_str(), PROV_RSA_AES, 0));
        KeyH pair;
        if (byHandle) {
            ASSERT_TRUE(CryptGetUserKey(other.h, AT_KEYEXCHANGE, &pair.h));
        }
        KeyH imported;
        ASSERT_TRUE(CryptImportKey(other.h, blob.data(), size, pair.h, 0, &imported.h)) << std::hex << GetLastError();
        Bytes copy = data;
        DWORD copyLength = length;
        ASSERT_TRUE(CryptDecrypt(imported.h, 0, TRUE, 0, copy.data(), &copyLength));
        EXPECT_EQ(std::string(copy.begin(), copy.begin() + copyLength), "secret data");
    }
    // A changed blob does not unwrap.
    Bytes changed = blob;
    changed[40] ^= 1;
    KeyH bad;
    EXPECT_FALSE(CryptImportKey(prov.h, changed.data(), size, 0, 0, &bad.h));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    // A session key that is not exportable keeps its bytes.
    KeyH fixed;
    ASSERT_TRUE(CryptGenKey(prov.h, CALG_AES_256, 0, &fixed.h));
    EXPECT_FALSE(CryptExportKey(fixed.h, exchange.h, SIMPLEBLOB, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), velmora::capi::NTE_BAD_KEY_STATE);

    // The exchange pair itself encrypts a few bytes (PKCS#1 v1.5 or OAEP) for its private key.
    for (const DWORD flags : {DWORD(0), CRYPT_OAEP}) {
        Bytes message(128, 0);
        const char text[] = "key material";
        std::memcpy(message.data(), text, sizeof(text) - 1);
        DWORD messageLength = sizeof(text) - 1;
        ASSERT_TRUE(CryptEncrypt(exchange.h, 0, TRUE, flags, message.data(), &messageLength, 128));
        EXPECT_EQ(messageLength, 128u);
        ASSERT_TRUE(CryptDecrypt(exchange.h, 0, TRUE, flags, message.data(), &messageLength));
        EXPECT_EQ(std::string(message.begin(), message.begin() + messageLength), text);
    }
    HCRYPTPROV deleted = 0;
    CryptAcquireContextW(&deleted, L"exchange", provider.c_str(), PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

// A second process sees the container the first one made (run with VELMORA_SHARED_ROOT set).
Bytes ExportBlob(HCRYPTKEY key, HCRYPTKEY under, DWORD type)
{
    DWORD size = 0;
    if (!CryptExportKey(key, under, type, 0, nullptr, &size))
        return {};
    Bytes blob(size);
    EXPECT_TRUE(CryptExportKey(key, under, type, 0, blob.data(), &size)) << std::hex << GetLastError();
    blob.resize(size);
    return blob;
}

// A container with an exchange pair of a GOST provider, deleted at the end of the scope.
struct GostParty {
    DWORD type;
    std::wstring name;
    Prov prov;
    KeyH exchange;
    GostParty(DWORD t, const std::wstring& n) : type(t), name(n)
    {
        const std::wstring provider = velmora::capi::OwnProviderName(type);
        EXPECT_TRUE(CryptAcquireContextW(&prov.h, name.c_str(), provider.c_str(), type, CRYPT_NEWKEYSET))
            << std::hex << GetLastError();
        EXPECT_TRUE(CryptGenKey(prov.h, AT_KEYEXCHANGE, 0, &exchange.h)) << std::hex << GetLastError();
    }
    ~GostParty()
    {
        const std::wstring provider = velmora::capi::OwnProviderName(type);
        HCRYPTPROV gone = 0;
        CryptAcquireContextW(&gone, name.c_str(), provider.c_str(), type, CRYPT_DELETEKEYSET);
    }
    // The agreement of our exchange pair with another party's public key blob.
    HCRYPTKEY Agree(const Bytes& peerBlob)
    {
        HCRYPTKEY agreement = 0;
        EXPECT_TRUE(CryptImportKey(prov.h, peerBlob.data(), static_cast<DWORD>(peerBlob.size()), exchange.h, 0, &agreement))
            << std::hex << GetLastError();
        return agreement;
    }
};

// Two containers agree on a key from each other's public key blob and a UKM; a GOST 28147-89 key
// wrapped under the agreement by one comes out the same key at the other.
TEST(GostAgreement, SessionKeyWrappedByOneContainerIsUnwrappedByTheOther)
{
    for (const DWORD type : {PROV_GOST_2001_DH, PROV_GOST_2012_256, PROV_GOST_2012_512}) {
        SCOPED_TRACE(type);
        GostParty alice(type, L"agree alice"), bob(type, L"agree bob"), eve(type, L"agree eve");
        const Bytes alicePub = ExportBlob(alice.exchange.h, 0, PUBLICKEYBLOB);
        const Bytes bobPub = ExportBlob(bob.exchange.h, 0, PUBLICKEYBLOB);
        ASSERT_GT(alicePub.size(), 16u);
        EXPECT_EQ(alicePub[0], PUBLICKEYBLOB);
        EXPECT_EQ(alicePub[1], 0x20);
        DWORD magic = 0, bits = 0;
        std::memcpy(&magic, alicePub.data() + 8, 4);
        std::memcpy(&bits, alicePub.data() + 12, 4);
        EXPECT_EQ(magic, 0x3147414Du);
        EXPECT_EQ(bits, type == PROV_GOST_2012_512 ? 1024u : 512u);
        EXPECT_EQ(alicePub.size(), 16u + (alicePub[17] + 2u) + bits / 8); // header, parameters' DER, point

        // A public key blob alone imports as a public key that exports the same blob.
        KeyH alone;
        ASSERT_TRUE(CryptImportKey(bob.prov.h, alicePub.data(), static_cast<DWORD>(alicePub.size()), 0, 0, &alone.h))
            << std::hex << GetLastError();
        EXPECT_EQ(ExportBlob(alone.h, 0, PUBLICKEYBLOB), alicePub);

        KeyH toBob;
        toBob.h = alice.Agree(bobPub);
        const BYTE ukm[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        ASSERT_TRUE(CryptSetKeyParam(toBob.h, KP_IV, ukm, 0));
        KeyH session;
        ASSERT_TRUE(CryptGenKey(alice.prov.h, CALG_G28147, CRYPT_EXPORTABLE, &session.h));
        const Bytes wrapped = ExportBlob(session.h, toBob.h, SIMPLEBLOB);
        // BLOBHEADER, magic, wrapping ALG_ID, UKM, wrapped key, MAC, encryption parameters.
        ASSERT_GT(wrapped.size(), 16u + 8u + 32u + 4u);
        EXPECT_EQ(wrapped[1], 0x20);
        std::memcpy(&magic, wrapped.data() + 8, 4);
        EXPECT_EQ(magic, 0x374A51FDu);
        EXPECT_EQ(Bytes(wrapped.begin() + 16, wrapped.begin() + 24), Bytes(ukm, ukm + 8));
        EXPECT_EQ(wrapped[60], 0x30);
        const Bytes plainKey = ExportBlob(session.h, 0, PLAINTEXTKEYBLOB);
        EXPECT_EQ(std::search(wrapped.begin(), wrapped.end(), plainKey.begin() + 12, plainKey.end()), wrapped.end());

        KeyH fromAlice;
        fromAlice.h = bob.Agree(alicePub);
        KeyH received;
        ASSERT_TRUE(CryptImportKey(bob.prov.h, wrapped.data(), static_cast<DWORD>(wrapped.size()), fromAlice.h,
                                   CRYPT_EXPORTABLE, &received.h))
            << std::hex << GetLastError();
        EXPECT_EQ(ExportBlob(received.h, 0, PLAINTEXTKEYBLOB), plainKey);

        // Another party's agreement, a damaged wrapped key or MAC, or another UKM: refused.
        KeyH eveFromAlice;
        eveFromAlice.h = eve.Agree(alicePub);
        KeyH stolen;
        EXPECT_FALSE(CryptImportKey(eve.prov.h, wrapped.data(), static_cast<DWORD>(wrapped.size()), eveFromAlice.h, 0,
                                    &stolen.h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
        for (const size_t at : {size_t(20), size_t(30), size_t(57)}) {
            Bytes bad = wrapped;
            bad[at] ^= 0x01;
            EXPECT_FALSE(CryptImportKey(bob.prov.h, bad.data(), static_cast<DWORD>(bad.size()), fromAlice.h, 0, &stolen.h))
                << at;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA)) << at;
        }
    }
}

VELMORA_TEST_CHILD(SecondProcessReader)
{
    const char* shared = std::getenv("VELMORA_SHARED_ROOT");
    ASSERT_NE(shared, nullptr) << "started without the shared root";
    setenv("VELMORA_ROOT", shared, 1);
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, L"shared one", velmora::capi::OwnProviderName(PROV_GOST_2012_256).c_str(), PROV_GOST_2012_256, 0));
    KeyH key;
    ASSERT_TRUE(CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &key.h));
    ASSERT_FALSE(Sign(prov.h, CALG_GR3411_2012_256, "from the child", AT_KEYEXCHANGE).empty());
}

TEST(SecondProcess, MadeByTheFirst)
{
    {
        Prov prov;
        ASSERT_TRUE(CryptAcquireContextW(&prov.h, L"shared one", velmora::capi::OwnProviderName(PROV_GOST_2012_256).c_str(),
                                         PROV_GOST_2012_256, CRYPT_NEWKEYSET));
        KeyH key;
        ASSERT_TRUE(CryptGenKey(prov.h, AT_KEYEXCHANGE, 0, &key.h));
    }
    setenv("VELMORA_SHARED_ROOT", velmora::test::TestRoot().c_str(), 1);
    const velmora::test::CommandResult result = velmora::test::RunCommand(
        {fs::read_symlink("/proc/self/exe").string(), velmora::test::ChildArgument("SecondProcessReader")});
    unsetenv("VELMORA_SHARED_ROOT");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

} // namespace
