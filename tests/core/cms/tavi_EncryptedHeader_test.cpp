// ctest-labels: unit
#include "core/cms/tavi_EncryptedHeader.h"
#include "core/cms/tavi_RecipientInfo.h"

#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tavi::CBlob;
using Tavi::Crypto::CAlgId;
using Tavi::Crypto::CBitBlob;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CCryptBlob;
using Tavi::Crypto::CEncryptedHeader;
using Tavi::Crypto::CRecipientInfo;
using Tavi::Crypto::CSubjectPublicKeyInfo;
using velmora::test::ErrorChain;
using velmora::test::Hex;
using velmora::test::HexText;

namespace {

const char* kGostParamSetA = "1.2.643.2.2.31.1";
const char* kGostKeyParamSet = "1.2.643.2.2.35.1";
const char* kGostHashParamSet = "1.2.643.2.2.30.1";

CBlob Bytes(std::size_t n, unsigned char first)
{
    CBlob b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(first + i);
    return b;
}

CRecipientInfo RsaEntry()
{
    CRecipientInfo r;
    r.SetKeyMethod(CRecipientInfo::kRsa);
    r.SetIssuerAndSerialNumber(L"CN=Test CA,O=Velmora,C=RU", L"00A1B2");
    r.SetKeyEncryptionAlgorithm(CAlgId("1.2.840.113549.1.1.1"));
    // A SIMPLEBLOB: header, AES-256 (0x6610), RSA key exchange (0xA400), the key little-endian.
    CBlob blob = Hex("0102000010660000 00A40000");
    blob.Append(Bytes(256, 1));
    r.SetKeyBlob(blob);
    return r;
}

CRecipientInfo GostEntry()
{
    CRecipientInfo r;
    r.SetKeyMethod(CRecipientInfo::kGost);
    r.SetIssuerAndSerialNumber(L"CN=GOST CA, C=RU", L"0102030405");
    r.SetKeyEncryptionAlgorithm(CAlgId("1.2.643.2.2.98"));
    r.SetAgreementKeyAlgorithm(CAlgId(kGostKeyParamSet));
    r.SetDigestParamSet(CAlgId(kGostHashParamSet));
    CBlob point = Hex("0440");
    point.Append(Bytes(64, 0x40));
    r.SetEphemeralKey(CSubjectPublicKeyInfo(CAlgId("1.2.643.2.2.19"), CBitBlob(CCryptBlob(point), 0)));
    // GOST SIMPLEBLOB: header, 0x661E, magic, 0x661E, UKM 8, key 32, MAC 4, SEQUENCE { OID }.
    CBlob blob = Hex("01200000 1E660000 FD514A37 1E660000");
    blob.Append(Bytes(8, 0xA0));
    blob.Append(Bytes(32, 0x10));
    blob.Append(Hex("DEADBEEF"));
    blob.Append(Hex("3009 0607 2A850302021F01"));
    r.SetKeyBlob(blob);
    return r;
}

CAlgId GostContentAlgorithm()
{
    // SEQUENCE { OCTET STRING iv, OBJECT IDENTIFIER parameter set }
    return CAlgId("1.2.643.2.2.21", CCryptBlob(Hex("300F 0408 0102030405060708 0603 2A8503")));
}

TEST(RecipientInfo, RsaAndGostEntriesRoundTripThroughDer)
{
    const CRecipientInfo rsa = RsaEntry();
    CBlob der;
    rsa.Encode(der);
    CRecipientInfo back;
    back.Decode(der);
    EXPECT_EQ(back.GetKeyMethod(), CRecipientInfo::kRsa);
    EXPECT_EQ(back.GetIssuer(), rsa.GetIssuer());
    EXPECT_EQ(back.GetSerialNumber(), L"00A1B2"); // the leading zero octet is kept
    EXPECT_EQ(back.GetEncryptedKey(), rsa.GetEncryptedKey());
    EXPECT_EQ(back.GetEncryptedKey()[0], 1); // CryptoAPI order in both forms
    EXPECT_NE(HexText(der).find("020300A1B2"), std::string::npos);

    const CRecipientInfo gost = GostEntry();
    gost.Encode(der);
    CRecipientInfo g;
    g.Decode(der);
    EXPECT_EQ(g.GetKeyMethod(), CRecipientInfo::kGost);
    EXPECT_EQ(g.GetEncryptedKey(), Bytes(32, 0x10));
    EXPECT_EQ(g.GetMac(), Hex("DEADBEEF"));
    EXPECT_EQ(g.GetUkm(), Bytes(8, 0xA0));
    EXPECT_EQ(g.GetEncryptionParamSet(), kGostParamSetA);
    EXPECT_EQ(g.GetEphemeralKey().Encode(), gost.GetEphemeralKey().Encode());
    EXPECT_TRUE(g.GetAgreementKeyAlgorithm().IsEmpty());
    // The key blob rebuilt from the decoded fields is the one given (GOST 28147-89 at 4 and 12).
    CRecipientInfo rebuilt = g;
    CRecipientInfo original = gost;
    EXPECT_EQ(HexText(rebuilt.GetKeyBlob()), HexText(original.GetKeyBlob()));
}

TEST(RecipientInfo, KeyBlobsAreCheckedAgainstTheMethodAndTheirLength)
{
    CRecipientInfo fresh;
    EXPECT_EQ(ErrorChain([&] { fresh.GetKeyBlob(); }).back(), 32000);
    CRecipientInfo rsa;
    rsa.SetKeyMethod(CRecipientInfo::kRsa);
    EXPECT_EQ(ErrorChain([&] { rsa.SetKeyBlob(Hex("0B02000010660000 00A40000 01")); }).back(), 32000);
    EXPECT_EQ(ErrorChain([&] { rsa.SetKeyBlob(Hex("01020000")); }).back(), 527);
    CRecipientInfo agreement;
    agreement.SetKeyMethod(CRecipientInfo::kKeyAgreement);
    EXPECT_EQ(ErrorChain([&] { agreement.SetKeyBlob(Hex("0102000010660000 00A40000 01")); }).back(), 32000);
    CRecipientInfo gost = GostEntry();
    CBlob blob = gost.GetKeyBlob();
    for (std::size_t cut = 0; cut < blob.size(); ++cut) {
        CRecipientInfo r;
        r.SetKeyMethod(CRecipientInfo::kGost);
        const auto chain = ErrorChain([&] { r.SetKeyBlob(CBlob(blob.data(), cut)); });
        ASSERT_FALSE(chain.empty()) << cut;
        EXPECT_TRUE(chain.back() == 527 || chain.back() == 528) << cut;
    }
}

TEST(RecipientInfo, UnknownKeyEncryptionAndMissingEphemeralKeyAreRefused)
{
    CRecipientInfo rsa = RsaEntry();
    rsa.SetKeyEncryptionAlgorithm(CAlgId("1.2.643.2.2.19"));
    CBlob der;
    rsa.Encode(der);
    CRecipientInfo r;
    auto chain = ErrorChain([&] { r.Decode(der); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], -1);
    EXPECT_EQ(chain[1], 32000);
    // A method-2 entry whose transport parameters lack the [0] ephemeral key.
    CRecipientInfo gost = GostEntry();
    gost.Encode(der);
    // Cut the [0] ephemeral key out of the encoding: find "A0" + length of the SPKI content.
    const std::string hex = HexText(der);
    const std::string spki = HexText(gost.GetEphemeralKey().Encode());
    const std::size_t at = hex.find(spki.substr(4));
    ASSERT_NE(at, std::string::npos);
    // The element before the SPKI content is its [0] header (A0 + one length octet).
    std::string edited = hex.substr(0, at - 4) + hex.substr(at + spki.size() - 4);
    // Lengths of the enclosing elements no longer fit: any refusal is fine, but never a crash.
    CRecipientInfo cut;
    EXPECT_FALSE(ErrorChain([&] { cut.Decode(Hex(edited.c_str())); }).empty());
}

TEST(EncryptedHeader, DerRoundTripWithTwoEntriesKeepsOrderAlgorithmAndIv)
{
    CEncryptedHeader header;
    header.AddRecipient(GostEntry());
    header.AddRecipient(RsaEntry());
    header.SetAlgorithm(GostContentAlgorithm());
    CBlob der;
    header.Encode(der);
    CBlob withContent = der;
    withContent.Append(Bytes(100, 0)); // the encrypted content that follows is not read
    CEncryptedHeader back;
    EXPECT_EQ(back.Decode(withContent), der.size());
    ASSERT_EQ(back.GetRecipientCount(), 2u);
    CRecipientInfo first;
    CRecipientInfo second;
    back.GetRecipient(0, first);
    back.GetRecipient(1, second);
    EXPECT_EQ(first.GetKeyMethod(), CRecipientInfo::kGost);
    EXPECT_EQ(second.GetKeyMethod(), CRecipientInfo::kRsa);
    EXPECT_EQ(second.GetSessionKeyAlgorithm(), GostContentAlgorithm());
    EXPECT_EQ(back.GetAlgorithm(), GostContentAlgorithm());
    EXPECT_EQ(back.GetIV(), Hex("0102030405060708"));
    EXPECT_EQ(ErrorChain([&] { back.GetRecipient(2, first); }), (std::vector<int>{-1, 32000}));
    back.RemoveRecipient(0);
    EXPECT_EQ(back.GetRecipientCount(), 1u);
}

TEST(EncryptedHeader, RsaFirstLeavesTheIvAndNoEntriesAtAllDecode)
{
    CEncryptedHeader header;
    header.AddRecipient(RsaEntry());
    header.SetAlgorithm(GostContentAlgorithm());
    CBlob der;
    header.Encode(der);
    CEncryptedHeader back;
    back.Decode(der);
    EXPECT_TRUE(back.GetIV().empty());

    CEncryptedHeader empty;
    empty.SetAlgorithm(CAlgId("2.16.840.1.101.3.4.1.42", CCryptBlob(Hex("0410 000102030405060708090A0B0C0D0E0F"))));
    empty.Encode(der);
    CEncryptedHeader none;
    EXPECT_EQ(none.Decode(der), der.size());
    EXPECT_EQ(none.GetRecipientCount(), 0u);
    EXPECT_TRUE(none.GetIV().empty());
}

TEST(EncryptedHeader, EncryptedContentElementAfterTheAlgorithm)
{
    CEncryptedHeader header;
    header.SetAlgorithm(CAlgId("1.2.840.113549.3.7", CCryptBlob(Hex("0408 0102030405060708"))));
    CBlob der;
    header.Encode(der);
    // Rebuild with a [0] element appended to encryptedContentInfo; lengths fixed by hand.
    const std::string hex = HexText(der);
    auto withTrailer = [&](const std::string& trailer) {
        CBlob base = Hex(hex.c_str());
        // encryptedContentInfo is the last element: its header starts at the "3021 0609 2A...0701".
        const std::string eciStart = "0609" + std::string("2A864886F70D010701");
        const std::size_t at = hex.find(eciStart) / 2 - 2;
        const CBlob tail = Hex(trailer.c_str());
        CBlob out(base.data(), at);
        const std::size_t eciLength = base[at + 1] + tail.size();
        out.push_back(0x30);
        out.push_back(static_cast<unsigned char>(eciLength));
        out.Append(base.data() + at + 2, base.size() - at - 2);
        out.Append(tail);
        // Grow the three enclosing lengths (all short form here).
        out[1] = static_cast<unsigned char>(out[1] + tail.size());
        out[14] = static_cast<unsigned char>(out[14] + tail.size());
        out[16] = static_cast<unsigned char>(out[16] + tail.size());
        return out;
    };
    const CBlob skipped = withTrailer("8003 AABBCC");
    CEncryptedHeader a;
    EXPECT_EQ(a.Decode(skipped), skipped.size());
    CEncryptedHeader b;
    EXPECT_EQ(ErrorChain([&] { b.Decode(withTrailer("A003 AABBCC")); }), (std::vector<int>{561, 528}));
}

TEST(EncryptedHeader, EveryTruncationIsAnErrorNeverACrash)
{
    CEncryptedHeader header;
    header.AddRecipient(GostEntry());
    header.AddRecipient(RsaEntry());
    header.SetAlgorithm(GostContentAlgorithm());
    CBlob der;
    header.Encode(der);
    for (std::size_t cut = 0; cut < der.size(); ++cut) {
        CEncryptedHeader h;
        const auto chain = ErrorChain([&] { h.Decode(CBlob(der.data(), cut)); });
        ASSERT_GE(chain.size(), 2u) << cut;
        EXPECT_EQ(chain.front(), 561) << cut;
        EXPECT_TRUE(chain.back() == 527 || chain.back() == 528) << cut;
    }
}

// The FTA sample: 20-byte thumbprints, names of 30 and 40 bytes, a 71-byte key blob, an 8-byte IV.
CBlob FtaSample()
{
    auto field = [](CBlob& out, const CBlob& f) {
        const unsigned char n[4] = {static_cast<unsigned char>(f.size()), 0, 0, 0};
        out.Append(n, 4);
        out.Append(f);
    };
    CBlob out = Hex("01000000");
    field(out, Bytes(20, 0x50));
    field(out, CBlob(std::string(30, '\xC0').data(), 30)); // any bytes: names are not read
    field(out, Bytes(20, 0x70));
    field(out, CBlob(std::string(40, 'r').data(), 40));
    field(out, GostEntry().GetKeyBlob());
    field(out, Hex("1112131415161718"));
    return out;
}

TEST(EncryptedHeader, FtaSampleDecodes)
{
    const CBlob sample = FtaSample();
    ASSERT_EQ(sample.size(), 217u);
    EXPECT_EQ(HexText(CBlob(sample.data(), 8)), "0100000014000000");
    CBlob withContent = sample;
    withContent.Append(Bytes(33, 0));
    CEncryptedHeader header;
    EXPECT_EQ(header.DecodeFTA(withContent), 217u);
    EXPECT_EQ(header.GetSenderThumbprint(), Bytes(20, 0x50));
    EXPECT_EQ(header.GetIV(), Hex("1112131415161718"));
    ASSERT_EQ(header.GetRecipientCount(), 1u);
    CRecipientInfo r;
    header.GetRecipient(0, r);
    EXPECT_EQ(r.GetKeyMethod(), CRecipientInfo::kGost);
    EXPECT_EQ(r.GetCertificateHash(), Bytes(20, 0x70));
    EXPECT_EQ(r.GetEncryptedKey(), Bytes(32, 0x10));
    EXPECT_EQ(r.GetEncryptionParamSet(), kGostParamSetA);
}

TEST(EncryptedHeader, FtaTruncationVersionAndRecipientCount)
{
    const CBlob sample = FtaSample();
    for (std::size_t cut = 0; cut < sample.size(); ++cut) {
        CEncryptedHeader h;
        const auto chain = ErrorChain([&] { h.DecodeFTA(CBlob(sample.data(), cut)); });
        ASSERT_GE(chain.size(), 2u) << cut;
        EXPECT_EQ(chain.front(), 562) << cut;
        // Cut inside the key blob it is the blob's own check (527); elsewhere the frame's (528).
        EXPECT_TRUE(chain.back() == 528 || chain.back() == 527) << cut;
    }
    CBlob v2 = sample;
    v2[0] = 2;
    CEncryptedHeader h;
    EXPECT_EQ(ErrorChain([&] { h.DecodeFTA(v2); }), (std::vector<int>{562, 32000}));
    // A length larger than what is left is refused, even when it wraps in 32 bits.
    CBlob huge = Hex("01000000 FFFFFFFF 00");
    EXPECT_EQ(ErrorChain([&] { h.DecodeFTA(huge); }), (std::vector<int>{562, 528}));
    CEncryptedHeader none;
    CBlob out;
    const auto chain = ErrorChain([&] { none.EncodeFTA(out); });
    EXPECT_EQ(chain, (std::vector<int>{560, 444}));
}

TEST(EncryptedHeader, FtaRoundTripWithCertificates)
{
    velmora::test::TestCertSpec senderSpec;
    senderSpec.subject = "CN=Отправитель Ω,O=Velmora"; // Ω has no CP1251 form: written as '?'
    const auto sender = velmora::test::MakeTestCert(senderSpec);
    velmora::test::TestCertSpec recipientSpec;
    recipientSpec.subject = "CN=Recipient";
    const auto recipient = velmora::test::MakeTestCert(recipientSpec);
    CCertificate senderCert;
    senderCert.CreateCertificateContext(sender.der.data(), static_cast<DWORD>(sender.der.size()));
    CCertificate recipientCert;
    recipientCert.CreateCertificateContext(recipient.der.data(), static_cast<DWORD>(recipient.der.size()));
    CRecipientInfo entry = GostEntry();
    entry.SetCertificate(recipientCert);
    CEncryptedHeader header;
    header.AddRecipient(entry);
    header.SetCertificate(senderCert);
    header.SetAlgorithm(CAlgId("1.2.643.2.2.21", CCryptBlob(Hex("0102030405060708"))));
    CBlob fta;
    header.EncodeFTA(fta);
    EXPECT_NE(HexText(fta).find("3F"), std::string::npos);
    CEncryptedHeader back;
    EXPECT_EQ(back.DecodeFTA(fta), fta.size());
    EXPECT_EQ(back.GetSenderThumbprint().size(), 20u);
    EXPECT_EQ(back.GetIV(), Hex("0102030405060708"));
    CRecipientInfo r;
    back.GetRecipient(0, r);
    EXPECT_EQ(r.GetCertificateHash().size(), 20u);
    EXPECT_EQ(r.GetEncryptedKey(), Bytes(32, 0x10));
}

} // namespace
