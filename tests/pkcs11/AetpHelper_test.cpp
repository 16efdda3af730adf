// ctest-labels: peer
// The trading platform's chains on a SoftHSM2 token: written, read back and deleted; stored data
// that cycles; one chain's delete leaves the other whole.
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/Slot.h"
#include "pkcs11/tavi_AetpHelper.h"
#include "pkcs11_fixtures.h"
#include "platform/registry/registry.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>

using namespace QuorPKCS11;
using Tavi::CBlob;
using Tavi::Crypto::CAetpHelper;
using Tavi::Crypto::CAetpTokenData;
using Tavi::Crypto::CCertificate;

namespace {

class Aetp : public velmora::test::SoftHsmTest {
protected:
    void SetUp() override
    {
        SoftHsmTest::SetUp();
        if (IsSkipped())
            return;
        // Token type 0 takes the first module of the table that loads: SoftHSM2 alone.
        velmora::registry::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, std::wstring(velmora::registry::kSuiteRootKey) + L"\\PKCS11\\Modules"),
                  0);
        for (const wchar_t* type : {L"1", L"4", L"8"})
            ASSERT_EQ(key.SetString(type, L""), 0);
        ASSERT_EQ(key.SetString(L"2", std::filesystem::path(velmora::test::kSoftHsmModule).wstring()), 0);
        InitToken("Trading");
        CEngine engine(0, nullptr);
        std::vector<CSlot> slots;
        engine.GetSlotList(slots, true, false);
        for (const CSlot& slot : slots)
            if (slot.GetTokenLabel() == L"Trading")
                m_serial = slot.GetTokenSerialNumber();
        ASSERT_FALSE(m_serial.empty());
        m_callback = [this](std::vector<CSlot>&, CPinRequest*, CK_USER_TYPE, void* parameter) {
            ++m_prompts;
            return *static_cast<std::wstring*>(parameter);
        };
    }
    void TearDown() override
    {
        for (auto& [name, key] : m_keys)
            EVP_PKEY_free(key);
    }

    EVP_PKEY* KeyOf(const std::string& name)
    {
        EVP_PKEY*& key = m_keys[name];
        if (key == nullptr)
            key = EVP_EC_gen("prime256v1");
        return key;
    }

    // A certificate of subject, issued (and signed) by issuer.
    CCertificate Cert(const std::string& subject, const std::string& issuer)
    {
        CCertificate result;
        result.CreateCertificateContext(
            velmora::test::MakeCertificateDer(subject, issuer, KeyOf(subject), KeyOf(issuer), ++m_serialCounter));
        return result;
    }

    static CBlob Der(const CCertificate& c)
    {
        CBlob blob;
        blob.assign(c.GetCertContext()->pbCertEncoded, c.GetCertContext()->pbCertEncoded + c.GetCertContext()->cbCertEncoded);
        return blob;
    }
    static std::vector<CBlob> Ders(const std::vector<CCertificate>& list)
    {
        std::vector<CBlob> out;
        for (const CCertificate& c : list)
            out.push_back(Der(c));
        return out;
    }

    int Read(std::vector<CCertificate>& out, int role) { return CAetpHelper::ReadTokenData(out, role, m_serial, m_callback, &m_pin); }

    // Stores entries as they are, for data no write would make.
    void StoreRaw(const std::vector<std::pair<int, CCertificate>>& entries)
    {
        CEngine engine(0, nullptr);
        std::vector<CSlot> slots;
        engine.GetSlotList(slots, true, false);
        CSession session = slots.at(0).OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr);
        session.Login(CKU_USER, m_pin);
        for (const auto& [role, cert] : entries) {
            CAetpTokenData entry;
            entry.SetRole(role);
            entry.SetCertificate(cert);
            CBlob value;
            entry.Encode(value);
            CAttributes tmpl;
            tmpl.emplace_back(CKA_VALUE, value, false);
            tmpl.addULong(CKA_CLASS, CKO_DATA).addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE);
            tmpl.addString(CKA_LABEL, "AETP Data");
            session.CreateObject(tmpl);
        }
    }

    size_t StoredCount()
    {
        CEngine engine(0, nullptr);
        std::vector<CSlot> slots;
        engine.GetSlotList(slots, true, false);
        CSession session = slots.at(0).OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr);
        session.Login(CKU_USER, m_pin);
        CAttributes search;
        search.addString(CKA_LABEL, "AETP Data");
        return session.FindObjects(search).size();
    }

    std::wstring m_serial;
    std::wstring m_pin = L"123456";
    PinCallback m_callback;
    int m_prompts = 0;
    long m_serialCounter = 0;
    std::map<std::string, EVP_PKEY*> m_keys;
};

TEST_F(Aetp, EntryEncodingIsRoleAndWrappedCertificate)
{
    const CCertificate cert = Cert("Person", "Root");
    CAetpTokenData entry;
    entry.SetRole(1);
    entry.SetCertificate(cert);
    CBlob value;
    entry.Encode(value);
    const std::string hex = velmora::test::HexText(value);
    // 30 LL 02 01 01 A1 LL 30 ...
    ASSERT_GT(value.size(), 10u);
    EXPECT_EQ(value[0], 0x30);
    EXPECT_EQ(hex.substr(value[1] == 0x82 ? 8 : 4, 6), "020101");
    CAetpTokenData back;
    CAetpTokenData::Decode(back, value);
    EXPECT_EQ(back.GetRole(), 1);
    EXPECT_EQ(Der(back.GetCertificate()), Der(cert));

    for (const char* bad : {"", "3000", "300302010130", "3005020101a100", "0403020101"}) {
        CAetpTokenData out;
        EXPECT_EQ(velmora::test::OriginalCode([&] { CAetpTokenData::Decode(out, velmora::test::Hex(bad)); }),
                  static_cast<int>(0x8009310B))
            << bad;
    }
    CAetpTokenData empty;
    EXPECT_EQ(velmora::test::OriginalCode([&] { empty.Encode(value); }), 87);
}

TEST_F(Aetp, ChainsRoundTripAndDeleteOneAtATime)
{
    const CCertificate root = Cert("Root", "Root");
    const CCertificate inter = Cert("Intermediate", "Root");
    const std::vector<CCertificate> personal = {Cert("Person", "Intermediate"), inter, root};
    const std::vector<CCertificate> authorised = {Cert("Authorised", "Root"), root};
    ASSERT_EQ(CAetpHelper::WriteTokenData(personal, authorised, m_serial, m_callback, &m_pin), 1);
    EXPECT_EQ(StoredCount(), 5u);

    std::vector<CCertificate> read{Cert("Already", "There")};
    EXPECT_EQ(Read(read, 1), 1);
    ASSERT_EQ(read.size(), 4u); // appended to what the list held
    read.erase(read.begin());
    EXPECT_EQ(Ders(read), Ders(personal));
    read.clear();
    EXPECT_EQ(Read(read, 2), 1);
    EXPECT_EQ(Ders(read), Ders(authorised));

    EXPECT_EQ(CAetpHelper::DeleteTokenData(2, m_serial, m_callback, &m_pin), 1);
    read.clear();
    EXPECT_EQ(Read(read, 2), 0);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(Read(read, 1), 1);
    EXPECT_EQ(Ders(read), Ders(personal));
    EXPECT_EQ(CAetpHelper::DeleteTokenData(1, m_serial, m_callback, &m_pin), 1);
    EXPECT_EQ(StoredCount(), 0u);
    EXPECT_EQ(CAetpHelper::DeleteTokenData(1, m_serial, m_callback, &m_pin), 0);
}

// A personal chain of its end certificate only, issued by the authorised chain's root: deleting
// it must not take that root, which the authorised chain needs.
TEST_F(Aetp, TheOtherRolesChainSurvivesADelete)
{
    const CCertificate root = Cert("Root", "Root");
    const std::vector<CCertificate> personal = {Cert("Person", "Root")};
    const std::vector<CCertificate> authorised = {Cert("Authorised", "Root"), root};
    ASSERT_EQ(CAetpHelper::WriteTokenData(personal, authorised, m_serial, m_callback, &m_pin), 1);
    // The read follows the issuer into the root the authorised chain stored.
    std::vector<CCertificate> read;
    EXPECT_EQ(Read(read, 1), 1);
    EXPECT_EQ(Ders(read), Ders({personal[0], root}));

    EXPECT_EQ(CAetpHelper::DeleteTokenData(1, m_serial, m_callback, &m_pin), 1);
    read.clear();
    EXPECT_EQ(Read(read, 2), 1);
    EXPECT_EQ(Ders(read), Ders(authorised));
    EXPECT_EQ(StoredCount(), 2u);
}

TEST_F(Aetp, CyclicDataEnds)
{
    // Two CA entries naming each other as issuer, and one issued by itself.
    const CCertificate end = Cert("Person", "A");
    const CCertificate a = Cert("A", "B");
    const CCertificate b = Cert("B", "A");
    const CCertificate selfIssued = Cert("Authorised", "Authorised");
    StoreRaw({{1, end}, {3, a}, {3, b}, {2, selfIssued}, {3, Cert("Authorised", "Authorised")}});
    std::vector<CCertificate> read;
    EXPECT_EQ(Read(read, 1), 0);
    EXPECT_EQ(Ders(read), Ders({end, a, b}));
    read.clear();
    EXPECT_EQ(Read(read, 2), 0);
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(CAetpHelper::DeleteTokenData(1, m_serial, m_callback, &m_pin), 1);
    EXPECT_EQ(StoredCount(), 2u);
}

TEST_F(Aetp, OtherRolesAndOtherTokensTouchNothing)
{
    const std::vector<CCertificate> chain = {Cert("Person", "Root"), Cert("Root", "Root")};
    std::vector<CCertificate> read;
    for (int role : {0, 3, 4}) {
        EXPECT_EQ(Read(read, role), 0);
        EXPECT_EQ(CAetpHelper::DeleteTokenData(role, m_serial, m_callback, &m_pin), 0);
    }
    EXPECT_EQ(m_prompts, 0);
    std::wstring other = m_serial + L" ";
    EXPECT_EQ(CAetpHelper::WriteTokenData(chain, {}, other, m_callback, &m_pin), 0);
    EXPECT_EQ(CAetpHelper::ReadTokenData(read, 1, L"", m_callback, &m_pin), 0);
    EXPECT_EQ(m_prompts, 0);
    EXPECT_EQ(Read(read, 1), 0); // no entries yet
    EXPECT_EQ(m_prompts, 1);
}

} // namespace
