// ctest-labels: unit
#include "platform/capi/oid_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

struct AlgRow {
    const char* oid;
    ALG_ID algId;    // CertOIDToAlgId
    bool algIdToOid; // CertAlgIdToOID(algId) gives oid back
};

class OidAlgMap : public ::testing::TestWithParam<AlgRow> {};

TEST_P(OidAlgMap, MapsBothWays)
{
    const AlgRow& row = GetParam();
    EXPECT_EQ(CertOIDToAlgId(row.oid), row.algId) << row.oid;
    if (row.algIdToOid) {
        ASSERT_NE(CertAlgIdToOID(row.algId), nullptr) << row.oid;
        EXPECT_STREQ(CertAlgIdToOID(row.algId), row.oid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OidAlgMap,
    ::testing::Values(
        AlgRow{"1.3.14.3.2.26", CALG_SHA1, true}, AlgRow{"2.16.840.1.101.3.4.2.1", CALG_SHA_256, true},
        AlgRow{"2.16.840.1.101.3.4.2.2", CALG_SHA_384, true}, AlgRow{"2.16.840.1.101.3.4.2.3", CALG_SHA_512, true},
        AlgRow{"1.2.643.2.2.9", CALG_GR3411, true}, AlgRow{"1.2.643.7.1.1.2.2", 0x8021, true},
        AlgRow{"1.2.643.7.1.1.2.3", 0x8022, true}, AlgRow{"1.2.643.2.2.21", CALG_G28147, true},
        AlgRow{"2.16.840.1.101.3.4.1.2", CALG_AES_128, true}, AlgRow{"2.16.840.1.101.3.4.1.42", CALG_AES_256, true},
        AlgRow{"1.2.840.113549.3.7", CALG_3DES, true}, AlgRow{"1.2.840.113549.1.1.1", CALG_RSA_KEYX, true},
        AlgRow{"1.2.840.10045.2.1", CALG_ECDSA, true}, AlgRow{"1.2.643.2.2.19", CALG_GR3410EL, true},
        AlgRow{"1.2.643.7.1.1.1.1", 0x2E49, true}, AlgRow{"1.2.643.7.1.1.1.2", 0x2E3D, true},
        AlgRow{"1.2.643.2.2.98", CALG_DH_EL_SF, true},
        // Signatures: the hash, as CryptoAPI gives it; GOST: the signature's key.
        AlgRow{"1.2.840.113549.1.1.11", CALG_SHA_256, false}, AlgRow{"1.2.840.10045.4.3.2", CALG_SHA_256, false},
        AlgRow{"1.2.643.2.2.3", 0x2E23, false}, AlgRow{"1.2.643.7.1.1.3.2", 0x2E49, false},
        AlgRow{"1.2.643.7.1.1.3.3", 0x2E3D, false}, AlgRow{"1.2.643.2.2.4", CALG_GR3410, false},
        // Not algorithms, or unknown.
        AlgRow{"2.5.4.3", 0, false}, AlgRow{"1.2.3.4", 0, false}));

TEST(OidInfo, RsaSignAlgIdGivesTheRsaOid)
{
    EXPECT_STREQ(CertAlgIdToOID(CALG_RSA_SIGN), "1.2.840.113549.1.1.1");
    EXPECT_EQ(CertAlgIdToOID(0x1234), nullptr);
    EXPECT_EQ(CertOIDToAlgId(nullptr), 0u);
}

TEST(OidInfo, FindsSignatureRecordsByHashAndKey)
{
    struct Row {
        ALG_ID hash, key;
        const char* oid;
    } rows[] = {
        {CALG_SHA_256, CALG_RSA_SIGN, "1.2.840.113549.1.1.11"},
        {CALG_SHA1, CALG_RSA_SIGN, "1.2.840.113549.1.1.5"},
        {CALG_SHA_256, CALG_ECDSA, "1.2.840.10045.4.3.2"},
        {CALG_SHA_384, CALG_ECDSA, "1.2.840.10045.4.3.3"},
        {CALG_GR3411, CALG_GR3410EL, "1.2.643.2.2.3"},
        {0x8021, 0x2E49, "1.2.643.7.1.1.3.2"},
        {0x8022, 0x2E3D, "1.2.643.7.1.1.3.3"},
    };
    for (const Row& row : rows) {
        const ALG_ID key[2] = {row.hash, row.key};
        PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, key, CRYPT_SIGN_ALG_OID_GROUP_ID);
        ASSERT_NE(info, nullptr) << row.oid;
        EXPECT_STREQ(info->pszOID, row.oid);
        EXPECT_EQ(info->dwGroupId, CRYPT_SIGN_ALG_OID_GROUP_ID);
        EXPECT_EQ(info->Algid, row.hash);
        ASSERT_GE(info->ExtraInfo.cbData, sizeof(DWORD));
        DWORD pub = 0;
        std::memcpy(&pub, info->ExtraInfo.pbData, sizeof(pub));
        EXPECT_EQ(pub, row.key);
    }
    const ALG_ID mismatch[2] = {0x8021, CALG_GR3410EL};
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, mismatch, 0), nullptr);
}

TEST(OidInfo, FindsByOidNameAndGroup)
{
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.2.840.10045.4.3.2", 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pwszName, L"sha256ECDSA");
    EXPECT_EQ(info->cbSize, sizeof(CRYPT_OID_INFO));

    // Names compare without regard to case, also beyond ASCII.
    info = CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, L"SHA256", CRYPT_HASH_ALG_OID_GROUP_ID);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pszOID, "2.16.840.1.101.3.4.2.1");
    info = CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, L"гост р 34.11-94", 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pszOID, "1.2.643.2.2.9");

    // The group narrows the search; the OID of a hash is not a signature.
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "2.16.840.1.101.3.4.2.1", CRYPT_SIGN_ALG_OID_GROUP_ID), nullptr);
    const ALG_ID sha256 = CALG_SHA_256;
    info = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &sha256, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwGroupId, CRYPT_HASH_ALG_OID_GROUP_ID);
    info = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &sha256, CRYPT_SIGN_ALG_OID_GROUP_ID);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pszOID, "1.2.840.113549.1.1.11");

    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, nullptr, 0), nullptr);
    EXPECT_EQ(CryptFindOIDInfo(99, "2.5.4.3", 0), nullptr);
}

TEST(OidInfo, NamesOfAttributesUsagesAndExtensions)
{
    struct Row {
        const char* oid;
        DWORD group;
        const wchar_t* name;
    } rows[] = {
        {"2.5.4.3", CRYPT_RDN_ATTR_OID_GROUP_ID, L"CN"},
        {"1.2.840.113549.1.9.1", CRYPT_RDN_ATTR_OID_GROUP_ID, L"E"},
        {"1.2.643.100.3", CRYPT_RDN_ATTR_OID_GROUP_ID, L"СНИЛС"},
        {"1.3.6.1.5.5.7.3.2", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, L"Client Authentication"},
        {"1.3.6.1.5.5.7.3.4", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, L"Secure Email"},
        {"2.5.29.15", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, L"Key Usage"},
        {"2.5.29.17", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, L"Subject Alternative Name"},
        {"2.5.29.32.0", CRYPT_POLICY_OID_GROUP_ID, L"All Issuance Policies"},
    };
    for (const Row& row : rows) {
        PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, row.oid, row.group);
        ASSERT_NE(info, nullptr) << row.oid;
        EXPECT_STREQ(info->pwszName, row.name);
        EXPECT_EQ(info->dwValue, 0u);
    }
}

TEST(OidInfo, EnumeratesGroupsAndStops)
{
    struct Seen {
        std::set<DWORD> groups;
        int count = 0;
        int stopAfter = -1;
    };
    auto callback = [](PCCRYPT_OID_INFO info, void* arg) -> BOOL {
        auto* seen = static_cast<Seen*>(arg);
        seen->groups.insert(info->dwGroupId);
        ++seen->count;
        return seen->count != seen->stopAfter;
    };
    Seen all;
    EXPECT_TRUE(CryptEnumOIDInfo(0, 0, &all, callback));
    EXPECT_EQ(all.groups, (std::set<DWORD>{1, 2, 3, 4, 5, 6, 7, 8}));

    Seen hashes;
    EXPECT_TRUE(CryptEnumOIDInfo(CRYPT_HASH_ALG_OID_GROUP_ID, 0, &hashes, callback));
    EXPECT_EQ(hashes.groups, (std::set<DWORD>{CRYPT_HASH_ALG_OID_GROUP_ID}));
    EXPECT_GE(hashes.count, 8);

    Seen stopped;
    stopped.stopAfter = 3;
    EXPECT_FALSE(CryptEnumOIDInfo(0, 0, &stopped, callback));
    EXPECT_EQ(stopped.count, 3);

    EXPECT_FALSE(CryptEnumOIDInfo(0, 1, &all, callback));
    EXPECT_FALSE(CryptEnumOIDInfo(0, 0, nullptr, nullptr));
}

} // namespace
