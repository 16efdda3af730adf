// The OpenSSL CRL holder and list: DER round trips through the core's CCrl, signature checks with
// the issuer's key, and the list's issuer-based membership.
#include "core/crypto/tavi_CRL.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_X509Crl.h"

#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;

struct Issuer {
    velmora::test::TestCert cert;
    CBlob Crl(std::int64_t thisUpdate) const
    {
        auto der = velmora::test::MakeTestCrl(cert.der, cert.key.get(), {{"0A", 1700000000, 1}}, thisUpdate, thisUpdate + 86400);
        return CBlob(der.data(), der.size());
    }
};

Issuer MakeIssuer(const std::string& cn)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    return Issuer{velmora::test::MakeTestCert(spec)};
}

TEST(X509Crl, HolderRoundTripsAndVerifies)
{
    Issuer ca = MakeIssuer("CRL issuer");
    Issuer other = MakeIssuer("Someone else");
    CX509Crl empty;
    EXPECT_EQ(-1, OriginalCode([&] { empty.Encode(); }));
    CEvpPKey caKey(ca.cert.key.get(), false);
    EXPECT_EQ(1609, OriginalCode([&] { empty.Verify(caKey); }));
    CX509Crl emptyCopy(empty);
    EXPECT_EQ(nullptr, emptyCopy.Get());

    CX509Crl crl;
    crl.Decode(ca.Crl(1700000000));
    EXPECT_EQ(1, crl.Verify(caKey));
    CEvpPKey otherKey(other.cert.key.get(), false);
    EXPECT_EQ(-1, OriginalCode([&] { crl.Verify(otherKey); }));

    CCrl core;
    crl.ToCrl(core);
    CX509Crl back(core);
    EXPECT_EQ(velmora::test::HexText(crl.Encode()), velmora::test::HexText(back.Encode()));
    {
        CX509Crl copy(crl);
        EXPECT_NE(copy.Get(), crl.Get());
    }
    EXPECT_EQ(1, crl.Verify(caKey));
    X509_CRL* previous = crl.Attach(nullptr, true);
    EXPECT_EQ(nullptr, crl.Get());
    X509_CRL_free(previous);
}

TEST(X509Crls, MembershipByIssuerAndStacksOnRequest)
{
    Issuer ca = MakeIssuer("CRL issuer");
    Issuer other = MakeIssuer("Someone else");
    CX509Crl base;
    base.Decode(ca.Crl(1700000000));
    CX509Crl newer;
    newer.Decode(ca.Crl(1700100000));
    CX509Crl foreign;
    foreign.Decode(other.Crl(1700000000));

    CX509Crls list;
    EXPECT_EQ(nullptr, list.GetStack());
    list.Add(base);
    EXPECT_TRUE(list.Contains(newer.Get()));  // same issuer
    EXPECT_FALSE(list.Contains(foreign.Get()));
    EXPECT_EQ(87, OriginalCode([&] { list.Contains(static_cast<X509_CRL*>(nullptr)); }));
    list.BuildStack();
    list.Add(foreign);
    EXPECT_EQ(1, sk_X509_CRL_num(list.GetStack()));
    list.BuildStack();
    EXPECT_EQ(2, sk_X509_CRL_num(list.GetStack()));

    std::vector<CCrl> out;
    list.GetCrls(out);
    ASSERT_EQ(2u, out.size());
    CX509Crls again(out, true);
    EXPECT_TRUE(again.Contains(out[1]));
    CX509Crls fromStack(list.GetStack(), false);
    EXPECT_EQ(2u, fromStack.List().size());
    CX509Crls none(static_cast<STACK_OF(X509_CRL)*>(nullptr), false);
    EXPECT_TRUE(none.List().empty());
}

} // namespace
