// ctest-labels: unit
// Octet and bit strings, algorithm identifiers, key-set settings and subject public key info:
// exact bytes, views that point only into the object itself, copies, XML forms and failures.
#include "core/crypto/tavi_PKITypes.h"
#include "core/xml/tavi_XMLNode.h"
#include "core/base/tavi_exception.h"
#include "platform/capi/oids.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using velmora::test::Hex;
using Tavi::CBlob;
using Tavi::CXMLNode;
using namespace Tavi::Crypto;

std::string Hex(const CBlob& b)
{
    std::string s;
    char buf[4];
    for (unsigned char x : b) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}

int OriginalCode(const std::exception& e) { return Tavi::GetOriginalErrorCode(e); }

// True when p (n bytes) lies inside the bytes of blob.
bool InsideBlob(const void* p, std::size_t n, const CBlob& blob)
{
    if (n == 0) {
        return p == nullptr;
    }
    const auto* q = static_cast<const unsigned char*>(p);
    return q >= blob.GetData() && q + n <= blob.GetData() + blob.GetSize();
}

// ---- CCryptBlob and CBitBlob ---------------------------------------------------------------------

TEST(CCryptBlob, EmptyValueAndExactBytes)
{
    CCryptBlob empty(static_cast<const CRYPT_DATA_BLOB*>(nullptr));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(0u, empty.GetCryptDataBlob()->cbData);
    EXPECT_EQ(nullptr, empty.GetCryptDataBlob()->pbData);
    EXPECT_EQ("0400", Hex(empty.Encode()));

    CCryptBlob bytes(Hex("01 02 03"));
    EXPECT_EQ("0403010203", Hex(bytes.Encode()));
    CCryptBlob decoded;
    decoded.Decode(Hex("04 03 01 02 03"));
    EXPECT_TRUE(decoded == bytes);
    EXPECT_FALSE(decoded != bytes);
}

TEST(CCryptBlob, SetCopiesAndTheViewOutlivesTheSourceAndTheCopySource)
{
    auto source = std::make_unique<std::vector<BYTE>>(std::vector<BYTE>{9, 8, 7});
    CRYPT_DATA_BLOB blob{3, source->data()};
    auto value = std::make_unique<CCryptBlob>(&blob);
    source.reset(); // the structure's bytes are gone
    EXPECT_TRUE(InsideBlob(value->GetCryptDataBlob()->pbData, 3, value->GetBlob()));

    CCryptBlob copy(*value);
    value.reset();
    EXPECT_TRUE(InsideBlob(copy.GetCryptDataBlob()->pbData, 3, copy.GetBlob()));
    EXPECT_EQ("0403090807", Hex(copy.Encode()));

    // Setting from the object's own view keeps the bytes.
    copy.Set(copy.GetCryptDataBlob());
    EXPECT_EQ("090807", Hex(copy.GetBlob()));
    copy = CBlob();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(nullptr, copy.GetCryptDataBlob()->pbData);
}

TEST(CCryptBlob, DecodeFailureLeavesTheValueAndPassesTheEncoderError)
{
    CCryptBlob value(Hex("AA"));
    try {
        value.Decode(Hex("03 01 00"));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Error decoding an object"));
    }
    EXPECT_EQ("AA", Hex(value.GetBlob()));
}

TEST(CBitBlob, EqualityCountsTheUnusedBits)
{
    const CCryptBlob bytes(Hex("F0"));
    CBitBlob four(bytes, 4);
    CBitBlob zero(bytes, 0);
    EXPECT_TRUE(four != zero);
    EXPECT_FALSE(four == zero);
    EXPECT_TRUE(four == CBitBlob(bytes, 4));

    CBitBlob noBytes(CCryptBlob(), 3);
    EXPECT_TRUE(noBytes.IsEmpty());
    EXPECT_EQ("030100", Hex(CBitBlob().Encode()));
}

TEST(CBitBlob, SetCryptBlobKeepsTheCountAndTheViewFollows)
{
    CBitBlob bits(CCryptBlob(Hex("80")), 7);
    bits.SetCryptBlob(CCryptBlob(Hex("F0 F0")));
    EXPECT_EQ(7u, bits.GetUnusedBits());
    EXPECT_EQ("030307F080", Hex(bits.Encode())); // DER clears the unused bits
    const CRYPT_BIT_BLOB* view = bits.GetCryptBitBlob();
    EXPECT_EQ(view->pbData, bits.GetCryptBlob().GetCryptDataBlob()->pbData);
    EXPECT_TRUE(InsideBlob(view->pbData, view->cbData, bits.GetCryptBlob().GetBlob()));

    CBitBlob decoded;
    decoded.Decode(Hex("03 02 05 A0"));
    EXPECT_EQ(5u, decoded.GetUnusedBits());
    EXPECT_EQ("A0", Hex(decoded.GetCryptBlob().GetBlob()));

    decoded.Clear();
    EXPECT_EQ(0u, decoded.GetUnusedBits());
    EXPECT_EQ(nullptr, decoded.GetCryptBitBlob()->pbData);
}

TEST(CBitBlob, WritesBitStringElement)
{
    CXMLNode parent("P", L"");
    CBitBlob(CCryptBlob(Hex("01 02")), 1).WriteToXMLTree(parent);
    const CXMLNode* e = parent.FindByPath("BitString");
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(2, e->GetChildCount());
    EXPECT_EQ("UnusedBits", e->GetChild(0)->GetName());
    EXPECT_EQ(L"1", e->GetChild(0)->GetValue());
    EXPECT_EQ("Value", e->GetChild(1)->GetName());
    EXPECT_EQ(L"01 02", e->GetChild(1)->GetValue());

    CXMLNode empty("P", L"");
    CBitBlob().WriteToXMLTree(empty);
    EXPECT_EQ(L"", empty.FindByPath("BitString/Value")->GetValue());
    CBlob back;
    empty.FindByPath("BitString/Value")->GetValue(back, true);
    EXPECT_EQ(0u, back.GetSize());

    EXPECT_THROW(CBitBlob().ReadFromXML(parent), Tavi::CException);
}

// ---- CAlgId --------------------------------------------------------------------------------------

struct AlgIdCase {
    const char* name;
    const char* der; // the whole SEQUENCE
    const char* oid;
    const char* parameters;
};

// Decoding and encoding give back the very same bytes, whatever form the parameters have.
class AlgIdRoundTrip : public ::testing::TestWithParam<AlgIdCase> {};

TEST_P(AlgIdRoundTrip, DecodeThenEncodeGivesTheSameBytes)
{
    const AlgIdCase& c = GetParam();
    const CBlob der = Hex(c.der);
    CAlgId alg;
    EXPECT_EQ(der.GetSize(), alg.DecodeDer(der.GetData(), der.GetSize(), true));
    EXPECT_EQ(c.oid, alg.GetObjId());
    EXPECT_EQ(std::string(c.parameters), Hex(alg.GetParameters().GetBlob()));
    EXPECT_EQ(Hex(der), Hex(alg.EncodeDer(true)));
    // A copy remembers the form too.
    CAlgId copy(alg);
    EXPECT_EQ(Hex(der), Hex(copy.EncodeDer(true)));
    // Without the SEQUENCE: the content only.
    const CBlob inner = alg.EncodeDer(false);
    CAlgId again;
    EXPECT_EQ(inner.GetSize(), again.DecodeDer(inner.GetData(), inner.GetSize(), false));
    EXPECT_TRUE(again == alg);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AlgIdRoundTrip,
    ::testing::Values(
        AlgIdCase{"RsaWithNull", "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00", "1.2.840.113549.1.1.1", "0500"},
        AlgIdCase{"RsaWithoutParameters", "30 0B 06 09 2A 86 48 86 F7 0D 01 01 01", "1.2.840.113549.1.1.1", ""},
        AlgIdCase{"Sha256WithoutParameters", "30 0B 06 09 60 86 48 01 65 03 04 02 01", "2.16.840.1.101.3.4.2.1", ""},
        AlgIdCase{"EcdsaSha256", "30 0A 06 08 2A 86 48 CE 3D 04 03 02", "1.2.840.10045.4.3.2", ""},
        AlgIdCase{"Ed25519", "30 05 06 03 2B 65 70", "1.3.101.112", ""},
        AlgIdCase{"Gost2012Sign256", "30 0A 06 08 2A 85 03 07 01 01 03 02", "1.2.643.7.1.1.3.2", ""},
        AlgIdCase{"EcPublicKeyP256",
                  "30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07", "1.2.840.10045.2.1",
                  "06082A8648CE3D030107"},
        AlgIdCase{"Gost2012PublicKey",
                  "30 1F 06 08 2A 85 03 07 01 01 01 01 30 13 06 07 2A 85 03 02 02 24 00 06 08 2A 85 03 07 01 01 02 02",
                  "1.2.643.7.1.1.1.1", "301306072A85030202240006082A85030701010202"}),
    [](const ::testing::TestParamInfo<AlgIdCase>& info) { return std::string(info.param.name); });

TEST(CAlgId, EncodeDerOfTheRsaIdentifierWithoutParameters)
{
    CAlgId rsa(szOID_RSA_RSA);
    EXPECT_EQ("300D06092A864886F70D0101010500", Hex(rsa.EncodeDer(true)));
    EXPECT_EQ("06092A864886F70D0101010500", Hex(rsa.EncodeDer(false)));

    CAlgId decoded;
    const CBlob der = Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
    EXPECT_EQ(15u, decoded.DecodeDer(der.GetData(), der.GetSize(), true));
    EXPECT_EQ("0500", Hex(decoded.GetParameters().GetBlob())); // a NULL element, not empty parameters
}

TEST(CAlgId, AlgorithmsWithoutParametersAreWrittenWithoutNull)
{
    // Built (not decoded) identifiers: the algorithm decides.
    EXPECT_EQ("300A06082A8648CE3D040302", Hex(CAlgId("1.2.840.10045.4.3.2").EncodeDer(true)));
    EXPECT_EQ("300506032B6570", Hex(CAlgId("1.3.101.112").EncodeDer(true)));
    EXPECT_EQ("300A06082A85030701010302", Hex(CAlgId("1.2.643.7.1.1.3.2").EncodeDer(true)));
    EXPECT_EQ("300A06082A85030701010303", Hex(CAlgId("1.2.643.7.1.1.3.3").EncodeDer(true)));
    EXPECT_EQ("300D06096086480165030402010500", Hex(CAlgId("2.16.840.1.101.3.4.2.1").EncodeDer(true)));

    // A decoded identifier without parameters that gets new parameters writes them.
    CAlgId alg;
    const CBlob der = Hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 01");
    alg.DecodeDer(der.GetData(), der.GetSize(), true);
    alg.SetParameters(CCryptBlob(Hex("05 00")));
    EXPECT_EQ("300D06092A864886F70D0101010500", Hex(alg.EncodeDer(true)));
}

TEST(CAlgId, DecodeDerReadsOnlyTheIdentifier)
{
    // Bytes after the identifier are neither read nor counted.
    const CBlob der = Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 FF FF");
    CAlgId alg;
    EXPECT_EQ(15u, alg.DecodeDer(der.GetData(), der.GetSize(), true));

    // Indefinite-length SEQUENCE with parameters and end-of-contents.
    const CBlob ber = Hex("30 80 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 00 00");
    EXPECT_EQ(15u, alg.DecodeDer(ber.GetData(), ber.GetSize(), true));
    EXPECT_EQ("0500", Hex(alg.GetParameters().GetBlob()));

    // Indefinite length without parameters: the end-of-contents octets are no parameters.
    const CBlob berNoParams = Hex("30 80 06 03 2B 65 70 00 00");
    EXPECT_EQ(7u, alg.DecodeDer(berNoParams.GetData(), berNoParams.GetSize(), true));
    EXPECT_EQ("1.3.101.112", alg.GetObjId());
    EXPECT_TRUE(alg.GetParameters().IsEmpty());
    EXPECT_EQ("300506032B6570", Hex(alg.EncodeDer(true)));
}

TEST(CAlgId, DecodeDerRefusesBadInputAndLeavesTheValue)
{
    struct Bad {
        const char* der;
        bool inSequence;
        int code;
    };
    const Bad cases[] = {
        {"31 0B 06 09 2A 86 48 86 F7 0D 01 01 01", true, 528},       // not a SEQUENCE
        {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 01", true, 527},       // SEQUENCE longer than the input
        {"30 0B 06 0A 2A 86 48 86 F7 0D 01 01 01", true, 527},       // OID longer than the SEQUENCE
        {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 05", true, 527}, // parameters run past the end
        {"30 0B 04 09 2A 86 48 86 F7 0D 01 01 01", true, 528},       // not an OID
        {"30", true, 527},                                          // truncated header
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.der);
        CAlgId alg("1.2.3");
        const CBlob der = Hex(c.der);
        try {
            alg.DecodeDer(der.GetData(), der.GetSize(), c.inSequence);
            ADD_FAILURE() << "no error";
        } catch (const Tavi::CException& e) {
            EXPECT_EQ(c.code, OriginalCode(e)) << e.what();
        }
        EXPECT_EQ("1.2.3", alg.GetObjId());
    }
    CAlgId alg;
    EXPECT_THROW(alg.DecodeDer(nullptr, 0, true), Tavi::CException);
}

TEST(CAlgId, ViewPointsIntoTheObject)
{
    CRYPT_ALGORITHM_IDENTIFIER none{nullptr, {0, nullptr}};
    CAlgId empty(&none);
    EXPECT_EQ("", empty.GetObjId());
    ASSERT_NE(nullptr, empty.GetAlgorithmIdentifier()->pszObjId);
    EXPECT_STREQ("", empty.GetAlgorithmIdentifier()->pszObjId);
    EXPECT_TRUE(empty.IsEmpty());

    std::string oid = "1.2.840.10045.2.1";
    std::vector<BYTE> params = {0x06, 0x03, 0x2B, 0x65, 0x70};
    CRYPT_ALGORITHM_IDENTIFIER given{oid.data(), {5, params.data()}};
    auto alg = std::make_unique<CAlgId>(&given);
    oid.assign("x");
    params.assign(5, 0);
    CAlgId copy(*alg);
    alg.reset();
    const CRYPT_ALGORITHM_IDENTIFIER* view = copy.GetAlgorithmIdentifier();
    EXPECT_EQ(copy.GetObjId().c_str(), view->pszObjId);
    EXPECT_STREQ("1.2.840.10045.2.1", view->pszObjId);
    EXPECT_TRUE(InsideBlob(view->Parameters.pbData, view->Parameters.cbData, copy.GetParameters().GetBlob()));

    copy.Clear();
    EXPECT_STREQ("", copy.GetAlgorithmIdentifier()->pszObjId);
    EXPECT_EQ(0u, copy.GetAlgorithmIdentifier()->Parameters.cbData);
}

TEST(CAlgId, WritesAlgorithmIdentifierElement)
{
    CXMLNode parent("P", L"");
    CAlgId(szOID_RSA_RSA, CCryptBlob(Hex("05 00"))).WriteToXMLTree(parent);
    EXPECT_EQ(L"1.2.840.113549.1.1.1", parent.FindByPath("AlgorithmIdentifier/Algorithm")->GetValue());
    EXPECT_EQ(L"05 00", parent.FindByPath("AlgorithmIdentifier/Parameters")->GetValue());
}

// ---- CKeysetInfo ---------------------------------------------------------------------------------

TEST(CKeysetInfo, ReadsTheKeysetElement)
{
    CXMLNode keyset("Keyset", L"");
    keyset.AddChild(CXMLNode("ContainerName", L"Мой контейнер"));
    keyset.AddChild(CXMLNode("Keyspec", L"2"));
    keyset.AddChild(CXMLNode("KeyLength", L"4294967295"));
    keyset.AddChild(CXMLNode("CreateNew", L"no"));
    keyset.AddChild(CXMLNode("MarkKeysExportable", L"+"));
    CKeysetInfo info;
    info.ReadFromXML(keyset);
    EXPECT_EQ(L"Мой контейнер", info.GetContainerName());
    EXPECT_EQ(2u, info.GetKeySpec());
    EXPECT_EQ(4294967295u, info.GetKeyLength());
    EXPECT_FALSE(info.GetNewKeyset());
    EXPECT_TRUE(info.GetExportable());

    CXMLNode onlyNew("Keyset", L"");
    onlyNew.AddChild(CXMLNode("CreateNew", L"yes"));
    info.ReadFromXML(onlyNew);
    EXPECT_EQ(L"", info.GetContainerName());
    EXPECT_EQ(0u, info.GetKeySpec());
    EXPECT_EQ(0u, info.GetKeyLength());
    EXPECT_TRUE(info.GetNewKeyset());
    EXPECT_FALSE(info.GetExportable());
}

TEST(CKeysetInfo, RefusesAWrongElementAndMalformedValues)
{
    CKeysetInfo info;
    info.SetKeySpec(1);
    try {
        info.ReadFromXML(CXMLNode("KeySet", L""));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(87, OriginalCode(e));
    }
    EXPECT_EQ(0u, info.GetKeySpec()); // cleared first

    for (const char* bad : {"Keyspec", "KeyLength", "CreateNew"}) {
        CXMLNode keyset("Keyset", L"");
        keyset.AddChild(CXMLNode(bad, L"12abc"));
        try {
            info.ReadFromXML(keyset);
            ADD_FAILURE() << bad;
        } catch (const Tavi::CException& e) {
            EXPECT_EQ(602, OriginalCode(e)) << bad;
        }
    }
    CXMLNode parent("P", L"");
    EXPECT_THROW(info.WriteToXMLTree(parent), Tavi::CException);
}

// ---- CSubjectPublicKeyInfo -----------------------------------------------------------------------

// An Ed25519 public key made by OpenSSL.
const char* const kEd25519Spki =
    "30 2A 30 05 06 03 2B 65 70 03 21 00 19 BF 44 09 69 84 CD FE 85 41 BA C1 67 DC 3B 96 C8 50 86 AA 30 B6 B6 CB 0C "
    "5C 38 AD 70 31 66 E1";

TEST(CSubjectPublicKeyInfo, DecodesEncodesAndMeasures)
{
    CSubjectPublicKeyInfo spki;
    spki.Decode(Hex(kEd25519Spki));
    EXPECT_EQ("1.3.101.112", spki.GetAlgorithm().GetObjId());
    EXPECT_TRUE(spki.GetAlgorithm().GetParameters().IsEmpty());
    EXPECT_EQ(32u, spki.GetPublicKey().GetCryptBlob().GetBlob().GetSize());
    EXPECT_EQ(Hex(Hex(kEd25519Spki)), Hex(spki.Encode()));
    EXPECT_EQ(256u, spki.GetPublicKeyLength());

    CSubjectPublicKeyInfo other(spki);
    EXPECT_TRUE(spki.IsEqual(other.GetPublicKeyInfo()));
    other.SetPublicKey(CBitBlob(CCryptBlob(Hex("01")), 0));
    EXPECT_FALSE(spki.IsEqual(other.GetPublicKeyInfo()));
}

TEST(CSubjectPublicKeyInfo, KeepsAValidViewAfterItsPartsAreGone)
{
    auto alg = std::make_unique<CAlgId>("1.3.101.112");
    CBlob key = Hex(kEd25519Spki);
    auto bits = std::make_unique<CBitBlob>(CCryptBlob(CBlob(key.GetData() + 12, 32)), 0);
    auto spki = std::make_unique<CSubjectPublicKeyInfo>(*alg, *bits);
    alg.reset();
    bits.reset();
    CSubjectPublicKeyInfo copy(*spki);
    spki.reset();
    const CERT_PUBLIC_KEY_INFO* view = copy.GetPublicKeyInfo();
    EXPECT_EQ(copy.GetAlgorithm().GetObjId().c_str(), view->Algorithm.pszObjId);
    EXPECT_TRUE(InsideBlob(view->PublicKey.pbData, view->PublicKey.cbData,
                           copy.GetPublicKey().GetCryptBlob().GetBlob()));
    EXPECT_EQ(Hex(key), Hex(copy.Encode()));
    EXPECT_EQ(256u, copy.GetPublicKeyLength());
}

TEST(CSubjectPublicKeyInfo, EmptyKeyAndBadInput)
{
    CSubjectPublicKeyInfo spki;
    EXPECT_TRUE(spki.IsEmpty());
    try {
        spki.GetPublicKeyLength();
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(508, OriginalCode(e));
    }

    spki.Decode(Hex(kEd25519Spki));
    try {
        spki.Decode(Hex("04 02 01 02"));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_NE(std::wstring::npos, e.GetInfos().front().m_strTypeName.find(L"CSubjectPublicKeyInfo"));
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Error decoding an object"));
    }
    EXPECT_TRUE(spki.IsEmpty()); // cleared first
}

TEST(CSubjectPublicKeyInfo, XmlNestsAlgorithmTwice)
{
    CSubjectPublicKeyInfo spki;
    spki.Decode(Hex(kEd25519Spki));
    CXMLNode parent("P", L"");
    spki.WriteToXMLTree(parent);
    EXPECT_EQ(L"1.3.101.112", parent.FindByPath("SubjectPublicKeyInfo/Algorithm/Algorithm")->GetValue());
    EXPECT_EQ(L"", parent.FindByPath("SubjectPublicKeyInfo/Algorithm/Parameters")->GetValue());
    EXPECT_EQ(L"0", parent.FindByPath("SubjectPublicKeyInfo/SubjectPublicKey/UnusedBits")->GetValue());
    CBlob key;
    parent.FindByPath("SubjectPublicKeyInfo/SubjectPublicKey/Value")->GetValue(key, false);
    EXPECT_EQ(Hex(spki.GetPublicKey().GetCryptBlob().GetBlob()), Hex(key));
    EXPECT_THROW(spki.ReadFromXML(*parent.GetChild(0)), Tavi::CException);
}

} // namespace
