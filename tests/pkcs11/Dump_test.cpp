// ctest-labels: unit
// The token object dump, against the scripted module of our own.
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11/Utils.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace QuorPKCS11;
using velmora::test::OriginalCode;
using velmora::test::ReadFile;

namespace {

class Dump : public velmora::test::FakeModuleTest {
protected:
    void SetUp() override
    {
        FakeModuleTest::SetUp();
        m_engine.Open(ModulePath());
        std::vector<CSlot> slots;
        m_engine.GetSlotList(slots, true, false);
        m_session = slots.at(0).OpenSession(CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr);
    }
    void AddKeys()
    {
        CAttributes secret;
        secret.addULong(CKA_CLASS, CKO_SECRET_KEY).addBool(CKA_TOKEN, CK_TRUE).addString(CKA_VALUE, "TopSecretValue");
        m_session.CreateObject(secret);
        CAttributes priv;
        priv.addULong(CKA_CLASS, CKO_PRIVATE_KEY)
            .addBlob(CKA_ID, velmora::test::Hex("0102030405060708090a0b0c0d0e0f1011121314"))
            .addString(CKA_LABEL, "");
        priv.emplace_back(CKA_PRIVATE_EXPONENT, std::string("ExponentBytes"), false);
        priv.emplace_back(CKA_PRIME_1, std::string("PrimeOneBytes"), false);
        m_session.CreateObject(priv);
        CAttributes data;
        data.addULong(CKA_CLASS, CKO_DATA).addString(CKA_VALUE, "PublicData");
        m_session.CreateObject(data);
    }

    CEngine m_engine;
    CSession m_session;
};

TEST_F(Dump, FileIsPrivateAndShowsNoSecretValue)
{
    AddKeys();
    const auto path = m_dir / "dump.txt";
    EXPECT_EQ(CUtils::DumpObjects(m_session, path.wstring(), false), 10);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("TopSecret"), std::string::npos);
    EXPECT_EQ(text.find("Exponent"), std::string::npos);
    EXPECT_EQ(text.find("PrimeOne"), std::string::npos);
    EXPECT_EQ(text.find(velmora::test::HexOf("TopSecret")), std::string::npos);
    EXPECT_NE(text.find("CKA_VALUE (type=0x00000011, len=14): (<masked>)\n"), std::string::npos);
    EXPECT_NE(text.find("CKA_PRIVATE_EXPONENT (type=0x00000123, len=13): (<masked>)\n"), std::string::npos);
    // The value of a data object is no secret.
    EXPECT_NE(text.find("text='PublicData')"), std::string::npos);

    // Only when asked.
    const auto open = m_dir / "open.txt";
    CUtils::DumpObjects(m_session, open.wstring(), false, true);
    EXPECT_NE(ReadFile(open).find("text='TopSecretValue')"), std::string::npos);
}

TEST_F(Dump, LinesShowNameTypeLengthAndValue)
{
    AddKeys();
    const auto path = m_dir / "dump.txt";
    CUtils::DumpObjects(m_session, path.wstring(), false);
    const std::string text = ReadFile(path);
    const std::string header = "=====\nscanning 0x00000000-0x00002503 & 0x80000000-0x80002000:\n";
    ASSERT_EQ(text.rfind(header, 0), 0u);
    EXPECT_NE(text.find("CKA_CLASS (type=0x00000000, len=8): CKO_SECRET_KEY (hex=0x00000004 text='........')\n"),
              std::string::npos);
    EXPECT_NE(text.find("CKA_TOKEN (type=0x00000001, len=1): CK_TRUE (hex=0x01 text='.')\n"), std::string::npos);
    EXPECT_NE(text.find("CKA_LABEL (type=0x00000003, len=0): (<no value> text='')\n"), std::string::npos);
    EXPECT_NE(text.find("CKA_ID (type=0x00000102, len=20): (hex=01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 "
                        "12 13 14 text='....................')\n"),
              std::string::npos);
    // Appending keeps what is there and adds the objects again.
    CUtils::DumpObjects(m_session, path.wstring(), true);
    const std::string twice = ReadFile(path);
    EXPECT_EQ(twice.rfind(text, 0), 0u);
    EXPECT_EQ(twice.size(), 2 * text.size());
}

TEST_F(Dump, VendorRangeIsScanned)
{
    CAttributes vendor;
    vendor.addULong(CKA_CLASS, CKO_DATA);
    vendor.emplace_back(0x80000001, std::string("v"), false);
    vendor.emplace_back(0x80002001, std::string("w"), false);
    m_session.CreateObject(vendor);
    const auto path = m_dir / "dump.txt";
    EXPECT_EQ(CUtils::DumpObjects(m_session, path.wstring(), false), 2);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("<description for CKA is absent> (type=0x80000001, len=1): (hex=0x76 text='v')"),
              std::string::npos);
    EXPECT_EQ(text.find("0x80002001"), std::string::npos);
}

TEST_F(Dump, EmptySessionAndBadFolder)
{
    const auto path = m_dir / "empty.txt";
    EXPECT_EQ(CUtils::DumpObjects(m_session, path.wstring(), false), 0);
    EXPECT_EQ(ReadFile(path), "");
    try {
        CUtils::DumpObjects(m_session, (m_dir / "missing" / "dump.txt").wstring(), false);
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(e.GetInfo().m_strCode.substr(0, 3), L"226");
        EXPECT_EQ(Tavi::GetOriginalErrorCode(e), ENOENT);
    }
}

} // namespace
