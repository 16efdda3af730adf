// The envelope holder of the OpenSSL engines: an envelope written while its content streams
// through decrypts again with the recipient's key (content carried in the envelope); every
// operation that needs an envelope refuses to run without one (675) instead of reaching OpenSSL
// with none, and empty certificate and CRL lists change nothing.
#include "core/crypto/tavi_Certificate.h"
#include "core/openssl/tavi_Bio.h"
#include "core/openssl/tavi_CMSContentInfo.h"
#include "core/openssl/tavi_EvpPKey.h"

#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;

struct Recipient {
    velmora::test::TestCert made;
    CCertificate cert;
};

Recipient NewRecipient(const std::string& cn)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    Recipient r{velmora::test::MakeTestCert(spec), {}};
    r.cert.CreateCertificateContext(CBlob(r.made.der.data(), r.made.der.size()));
    return r;
}

std::string MemoryText(const CBio& bio)
{
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio.Get(), &p);
    return std::string(p, static_cast<size_t>(n));
}

TEST(CmsContentInfo, OperationsWithoutAnEnvelopeAreRefused)
{
    CCMSContentInfo empty;
    Recipient alice = NewRecipient("Alice");
    CBio none;
    CBio out(CBio::BIOKIND_MEM);
    CEvpPKey key(alice.made.key.get(), false);
    PCCRL_CONTEXT noCrl = nullptr;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"write", [&] { empty.write(none, out); }},
        {"addCertificates", [&] { empty.addCertificates({alice.cert}); }},
        {"addCrls", [&] { empty.addCrls({noCrl}); }},
        {"decrypt", [&] { empty.decrypt(key, alice.cert, out); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(675, velmora::test::OriginalCode(operation));
    }
    empty.addCertificates({});
    empty.addCrls({});
    EXPECT_TRUE(empty.isEmpty());
}

TEST(CmsContentInfo, EnvelopeWrittenWhileStreamingDecryptsForEachRecipient)
{
    Recipient alice = NewRecipient("Alice");
    Recipient bob = NewRecipient("Bob");
    const std::string content(100000, 'v');
    CCMSContentInfo envelope;
    envelope.encrypt({alice.cert, bob.cert}, EVP_aes_256_cbc());
    envelope.addCertificates({});
    CBio in(content.data(), static_cast<int>(content.size()));
    CBio written(CBio::BIOKIND_MEM);
    EXPECT_GT(envelope.write(in, written), 0);

    for (Recipient* who : {&alice, &bob}) {
        const std::string der = MemoryText(written);
        CBio source(der.data(), static_cast<int>(der.size()));
        CCMSContentInfo reader;
        reader.read(source);
        EXPECT_FALSE(reader.isEmpty());
        CEvpPKey key(who->made.key.get(), false);
        CBio plain(CBio::BIOKIND_MEM);
        reader.decrypt(key, who->cert, plain);
        EXPECT_EQ(content, MemoryText(plain));
    }
}

} // namespace
