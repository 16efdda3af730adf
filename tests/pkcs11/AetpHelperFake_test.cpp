// The trading platform's chains on the scripted module: what the token's free public memory lets
// in, and the objects' attributes.
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/Slot.h"
#include "pkcs11/tavi_AetpHelper.h"
#include "pkcs11_fixtures.h"
#include "platform/registry/policy.h"
#include "platform/registry/regkey.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

using namespace QuorPKCS11;
using Tavi::CBlob;
using Tavi::Crypto::CAetpHelper;
using Tavi::Crypto::CCertificate;

namespace {

class AetpFake : public velmora::test::FakeModuleTest {
protected:
    void SetUp() override
    {
        FakeModuleTest::SetUp();
        velmora::registry::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, std::wstring(velmora::registry::kSuiteRootKey) + L"\\PKCS11\\Modules"),
                  0);
        for (const wchar_t* type : {L"1", L"4", L"8"})
            ASSERT_EQ(key.SetString(type, L""), 0);
        ASSERT_EQ(key.SetString(L"2", ModulePath()), 0);
        m_callback = [](std::vector<CSlot>&, CPinRequest*, CK_USER_TYPE, void*) { return std::wstring(L"1234"); };
        m_key = EVP_EC_gen("prime256v1");
        // The scripted module keeps its objects while it stays initialised.
        m_holder = std::make_unique<CEngine>(0, nullptr);
    }
    void TearDown() override
    {
        EVP_PKEY_free(m_key);
        m_holder.reset();
        FakeModuleTest::TearDown();
    }

    CCertificate Cert(const char* subject, const char* issuer)
    {
        CCertificate result;
        result.CreateCertificateContext(velmora::test::MakeCertificateDer(subject, issuer, m_key, m_key));
        return result;
    }

    PinCallback m_callback;
    EVP_PKEY* m_key = nullptr;
    std::unique_ptr<CEngine> m_holder;
};

TEST_F(AetpFake, FreePublicMemoryDecidesWhatIsStored)
{
    const std::vector<CCertificate> chain = {Cert("Person", "CA"), Cert("CA", "Root"), Cert("Root", "Root")};
    struct Case {
        const char* script;
        size_t objects;
    };
    // No free memory: nothing is stored; memory reported unavailable: every entry is.
    for (const Case& c : {Case{"free-public 0\n", 0u}, Case{"free-public -1\n", 3u}, Case{"", 3u}}) {
        SCOPED_TRACE(c.script);
        Script(c.script);
        ClearCalls();
        EXPECT_EQ(CAetpHelper::WriteTokenData(chain, {}, L"0001", m_callback, nullptr), 1);
        EXPECT_EQ(CountCalls("C_CreateObject"), c.objects);
        EXPECT_EQ(CAetpHelper::DeleteTokenData(1, L"0001", m_callback, nullptr), c.objects > 0 ? 1 : 0);
    }
    // A serial number in other letter case or padded finds no token.
    for (const wchar_t* serial : {L"0001 ", L" 0001", L"1"})
        EXPECT_EQ(CAetpHelper::WriteTokenData(chain, {}, serial, m_callback, nullptr), 0);
}

TEST_F(AetpFake, ObjectsArePrivateDataLabelledForThePlatform)
{
    ASSERT_EQ(CAetpHelper::WriteTokenData({Cert("Person", "Person")}, {}, L"0001", m_callback, nullptr), 1);
    CEngine engine(0, nullptr);
    std::vector<CSlot> slots;
    engine.GetSlotList(slots, true, false);
    CSession session = slots.at(0).OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr);
    std::vector<CObject> objects = session.FindObjects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].GetAttribute(CKA_CLASS).getULong(), CKO_DATA);
    EXPECT_EQ(velmora::test::HexText(objects[0].GetAttribute(CKA_PRIVATE).getValue()), "01");
    const CBlob label = objects[0].GetAttribute(CKA_LABEL).getValue();
    EXPECT_EQ(std::string(label.begin(), label.end()), "AETP Data");
    const CBlob application = objects[0].GetAttribute(CKA_APPLICATION).getValue();
    EXPECT_EQ(std::string(application.begin(), application.end()), "Harbinor 503");
}

} // namespace
