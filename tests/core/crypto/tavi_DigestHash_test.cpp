// ctest-labels: unit
// CDigestHash over our providers and over OpenSSL digests: creation by ALG_ID and by OID, values
// kept open, copies that go on hashing, signatures and their errors.
#include "core/crypto/tavi_DigestHash.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <functional>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;
using velmora::test::OuterCode;

CBlob Digest(const EVP_MD* md, const std::string& data)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), value, &length, md, nullptr);
    CBlob out;
    out.assign(value, value + length);
    return out;
}

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

class DigestHashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(RegisterOwnProviders(), 0L); }
    static RCIPtr<CEngine> OpenSslEngine()
    {
        CProvInfo info;
        info.m_dwKind = PROVINFO_KIND_OPENSSL;
        return CEngine::CreateEngine(info, nullptr);
    }
};

TEST_F(DigestHashTest, CryptoApiHashKeptOpenAndCopied)
{
    CDigestHash hash(CALG_SHA1, 0, 0, 0);
    ASSERT_NE(hash.GetHandle(), 0u);
    EXPECT_NE(hash.GetProvider().GetHandle(), 0u); // a verify context of a known provider
    hash.HashData(Bytes("abc"), 3, 0);
    CBlob first;
    hash.GetHashValue(first, 0, true);
    hash.HashData(Bytes("def"), 3, 0);
    CBlob second;
    hash.GetHashValue(second, 0, true);
    EXPECT_TRUE(first == Digest(EVP_sha1(), "abc"));
    EXPECT_TRUE(second == Digest(EVP_sha1(), "abcdef"));

    CDigestHash copy(hash);
    copy.HashData(Bytes("g"), 1, 0);
    CBlob copied;
    copy.GetHashValue(copied, 0, false);
    EXPECT_TRUE(copied == Digest(EVP_sha1(), "abcdefg"));

    EXPECT_EQ(OuterCode([] { CDigestHash h(0x80FF, 0, 0, 0); }), 536);
    // No provider lists it: the hash is asked of no context at all.
    EXPECT_EQ(OriginalCode([] { CDigestHash h(0x80FF, 0, 0, 0); }), static_cast<int>(NTE_BAD_UID));
}

TEST_F(DigestHashTest, ByOidOnProvidersOrOnOpenSsl)
{
    const std::string data = "hashed by oid";
    CDigestHash gost;
    gost.Create("1.2.643.7.1.1.2.2", RCIPtr<CEngine>());
    ASSERT_NE(gost.GetHandle(), 0u);
    gost.HashData(Bytes(data), static_cast<DWORD>(data.size()), 0);
    CBlob value;
    gost.GetHashValue(value, 0, false);
    EXPECT_TRUE(value == Digest(EVP_get_digestbynid(NID_id_GostR3411_2012_256), data));

    // The OpenSSL engines get an OpenSSL digest; a copy of it goes on from the same state.
    CDigestHash openssl;
    openssl.Create("2.16.840.1.101.3.4.2.1", OpenSslEngine());
    EXPECT_EQ(openssl.GetHandle(), 0u);
    ASSERT_TRUE(openssl.HasOpenSslDigest());
    openssl.HashData(Bytes("part one "), 9, 0);
    CDigestHash copy(openssl);
    copy.HashData(Bytes("and two"), 7, 0);
    CBlob copied, original;
    copy.GetHashValue(copied, 0, false);
    openssl.GetHashValue(original, 0, true); // kept open: through a copy as well
    EXPECT_TRUE(copied == Digest(EVP_sha256(), "part one and two"));
    EXPECT_TRUE(original == Digest(EVP_sha256(), "part one "));
    CBlob signature;
    EXPECT_EQ(OuterCode([&] { openssl.SignHash(signature, AT_SIGNATURE, 0, nullptr); }), 567);
    EXPECT_EQ(OriginalCode([&] { openssl.SignHash(signature, AT_SIGNATURE, 0, nullptr); }), 535);

    for (const bool withEngine : {false, true}) {
        CDigestHash bad;
        EXPECT_EQ(OuterCode([&] { bad.Create("1.2.3.4", withEngine ? OpenSslEngine() : RCIPtr<CEngine>()); }), 536);
        EXPECT_EQ(OriginalCode([&] { bad.Create("1.2.3.4", withEngine ? OpenSslEngine() : RCIPtr<CEngine>()); }), 87);
    }
    CDigestHash empty;
    EXPECT_EQ(OuterCode([&] { empty.HashData(Bytes("x"), 1, 0); }), 537);
    EXPECT_EQ(OriginalCode([&] { empty.HashData(Bytes("x"), 1, 0); }), 535);
    EXPECT_EQ(OriginalCode([&] { empty.GetHashValue(value, 0, false); }), 535);
    EXPECT_FALSE(empty.Destroy(false));
}

TEST_F(DigestHashTest, SignsWithTheContainerKeyAndVerifies)
{
    CProvider provider;
    provider.AcquireContext(L"digest signer", kOwnGost2012_256ProviderName, PROV_GOST_2012_256, CRYPT_NEWKEYSET);
    CKey key;
    provider.GenKey(key, AT_KEYEXCHANGE, 0);
    CDigestHash hash(CALG_GR3411_2012_256, provider.GetHandle(), 0, 0);
    EXPECT_EQ(hash.GetProvider().GetHandle(), 0u); // the caller's context is not referenced
    hash.HashData(Bytes("signed"), 6, 0);
    CBlob signature;
    hash.SignHash(signature, AT_KEYEXCHANGE, 0, nullptr);
    EXPECT_EQ(signature.GetSize(), 64u); // the real length, not the slack

    CDigestHash check(CALG_GR3411_2012_256, provider.GetHandle(), 0, 0);
    check.HashData(Bytes("signed"), 6, 0);
    EXPECT_EQ(check.VerifySignature(signature, key.Handle(), 0, nullptr), TRUE);
    CBlob wrong = signature;
    wrong[10] ^= 1;
    CDigestHash again(CALG_GR3411_2012_256, provider.GetHandle(), 0, 0);
    again.HashData(Bytes("signed"), 6, 0);
    EXPECT_EQ(again.VerifySignature(wrong, key.Handle(), 0, nullptr), FALSE);
    provider.ReleaseContext(true);
    provider.AcquireContext(L"digest signer", kOwnGost2012_256ProviderName, PROV_GOST_2012_256, CRYPT_DELETEKEYSET);
}

} // namespace
