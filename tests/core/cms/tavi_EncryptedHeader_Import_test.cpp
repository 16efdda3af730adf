// ctest-labels: unit
// Importing the session key of an encrypted header for the user: keys of our providers, their
// certificates in the user's "MY" store, entries made the way a sender makes them (RSA SIMPLEBLOB
// under the recipient's public key; GOST 28147-89 wrapped under the agreement of the sender's
// key with the recipient's), and the content stream decrypting with the imported key.
#include "core/cms/tavi_EncryptedHeader.h"
#include "core/cms/tavi_EnvelopedData.h"
#include "core/cms/tavi_RecipientInfo.h"
#include "core/cms/tavi_SessionKeyStream.h"

#include "platform/capi/cert_context.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"
#include "support/provider_certificates.h"

#include <gtest/gtest.h>


#include <sstream>
#include <string>
#include <vector>

using Tavi::CBlob;
using Tavi::CSessionKeyStream;
using Tavi::Crypto::CAlgId;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CCryptBlob;
using Tavi::Crypto::CEncryptedHeader;
using Tavi::Crypto::CProvInfo;
using Tavi::Crypto::CProvInfos;
using Tavi::Crypto::CRecipientInfo;
using Tavi::Crypto::CSubjectPublicKeyInfo;
using velmora::test::ErrorChain;
using velmora::test::Hex;

namespace {

constexpr DWORD kSilent = 0x40;
constexpr DWORD kNoDecryptCert = 0x8009200Cu;
const std::string kContent = "Session-key content: forty-five bytes of it..";

// The public key of a container pair as the layer's structure, kept with its bytes.
struct PublicKey {
    std::vector<BYTE> bytes;
    const CERT_PUBLIC_KEY_INFO* Info() const { return reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(bytes.data()); }
};

PublicKey ExportPublic(HCRYPTPROV prov) { return PublicKey{velmora::test::ExportPublicKeyInfo(prov, AT_KEYEXCHANGE)}; }

CCertificate MakeUserCertificate(DWORD type, const std::wstring& container, const char* serialHex,
                                 const char* pin = nullptr, bool inMy = true)
{
    velmora::test::ProviderCertificateSpec spec;
    spec.providerType = type;
    spec.container = container;
    spec.serialHex = serialHex;
    spec.pin = pin;
    spec.inMy = inMy;
    return velmora::test::MakeProviderCertificate(spec);
}

CBlob Thumbprint(const CCertificate& certificate)
{
    CBlob hash;
    certificate.GetCertificateContextProperty(CERT_SHA1_HASH_PROP_ID, hash);
    return hash;
}

std::string EncryptWith(HCRYPTKEY session)
{
    CSessionKeyStream stream(session);
    std::istringstream in(kContent);
    std::string out;
    stream.Encrypt(&in, [&out](const unsigned char* data, std::size_t size, bool) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    return out;
}

std::string DecryptWith(CEncryptedHeader& header, const std::string& cipher)
{
    CSessionKeyStream stream(header.GetSessionKey().GetHandle(true));
    std::istringstream in(cipher);
    std::ostringstream out;
    stream.Decrypt(&in, &out);
    return out.str();
}

// What a sender makes for an RSA recipient: an AES-256 session key, wrapped as a SIMPLEBLOB under
// the recipient's public key, the entry addressed by certificate hash or by issuer and serial.
struct RsaMessage {
    CEncryptedHeader header;
    std::string cipher;
};

CRecipientInfo RsaEntryFor(const CCertificate& recipient, HCRYPTPROV sender, HCRYPTKEY session, bool byHash)
{
    HCRYPTKEY recipientKey = 0;
    EXPECT_TRUE(CryptImportPublicKeyInfo(sender, X509_ASN_ENCODING,
                                         &recipient.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo,
                                         &recipientKey));
    DWORD size = 0;
    EXPECT_TRUE(CryptExportKey(session, recipientKey, SIMPLEBLOB, 0, nullptr, &size));
    CBlob blob(size);
    EXPECT_TRUE(CryptExportKey(session, recipientKey, SIMPLEBLOB, 0, blob.data(), &size));
    CryptDestroyKey(recipientKey);
    CRecipientInfo entry;
    entry.SetKeyMethod(CRecipientInfo::kRsa);
    entry.SetKeyEncryptionAlgorithm(CAlgId("1.2.840.113549.1.1.1"));
    entry.SetKeyBlob(blob);
    if (byHash) {
        entry.SetCertificateHash(Thumbprint(recipient));
    } else {
        entry.SetIssuerAndSerialNumber(recipient.getIssuerName(true), recipient.getSerialNumber());
    }
    return entry;
}

RsaMessage RsaMessageFor(const std::vector<CCertificate>& recipients, bool byHash)
{
    RsaMessage message;
    HCRYPTPROV sender = 0;
    EXPECT_TRUE(CryptAcquireContextW(&sender, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY session = 0;
    EXPECT_TRUE(CryptGenKey(sender, CALG_AES_256, CRYPT_EXPORTABLE, &session));
    for (const CCertificate& recipient : recipients) {
        message.header.AddRecipient(RsaEntryFor(recipient, sender, session, byHash));
    }
    message.header.SetAlgorithm(CAlgId("2.16.840.1.101.3.4.1.42"));
    message.cipher = EncryptWith(session);
    CryptDestroyKey(session);
    CryptReleaseContext(sender, 0);
    return message;
}

TEST(SessionKeyImport, RsaEntryByHashFindsTheStoreCertificateAndDecrypts)
{
    const CCertificate user = MakeUserCertificate(PROV_RSA_AES, L"rsa-0A01", "0A01");
    // The DER form of the header carries only the entry's own fields: the hash travels in memory.
    RsaMessage message = RsaMessageFor({user}, true);
    CCertificate given;
    ASSERT_TRUE(message.header.ImportSessionKey(given, L"", nullptr, kSilent, nullptr));
    EXPECT_TRUE(given.CompareCertificate(user, CCertificate::kDefaultEncoding));
    CRecipientInfo stored;
    message.header.GetRecipient(0, stored);
    EXPECT_FALSE(stored.GetCertificate().IsEmpty());
    EXPECT_EQ(DecryptWith(message.header, message.cipher), kContent);
}

TEST(SessionKeyImport, IssuerAndSerialEntriesAfterDerRoundTripAndTheSecondRecipient)
{
    // Only the second recipient's key is here; its entry is found by issuer and serial number.
    const CCertificate absent = MakeUserCertificate(PROV_RSA_AES, L"rsa-0B01", "0B01", nullptr, false);
    const CCertificate user = MakeUserCertificate(PROV_RSA_AES, L"rsa-0B02", "0B02");
    RsaMessage message = RsaMessageFor({absent, user}, false);
    CBlob der;
    message.header.Encode(der);
    CEncryptedHeader read;
    read.Decode(der);
    CCertificate given;
    ASSERT_TRUE(read.ImportSessionKey(given, L"", nullptr, kSilent, nullptr));
    EXPECT_EQ(given.getSerialNumber(), L"0B02");
    EXPECT_EQ(DecryptWith(read, message.cipher), kContent);

    // A provider list without RSA passes the certificate over: nothing found, no error.
    CProvInfos gostOnly;
    gostOnly.push_back(CProvInfo(PROV_GOST_2012_256, velmora::capi::OwnProviderName(PROV_GOST_2012_256)));
    CEncryptedHeader again;
    again.Decode(der);
    CCertificate none;
    EXPECT_FALSE(again.ImportSessionKey(none, L"", &gostOnly, kSilent, nullptr));
    EXPECT_TRUE(none.IsEmpty());
}

TEST(SessionKeyImport, GivenCertificateWithPinAndAWrongPinIsLoggedAndNotRetriedFromTheStore)
{
    const CCertificate user = MakeUserCertificate(PROV_RSA_AES, L"locked", "0C01", "1234");
    RsaMessage message = RsaMessageFor({user}, false);
    {
        velmora::test::LogCapture log;
        CCertificate given(user);
        EXPECT_FALSE(message.header.ImportSessionKey(given, L"9999", nullptr, kSilent, nullptr));
        EXPECT_FALSE(log.Events().empty()); // the failed attempt, logged once: the store copy is skipped
    }
    CCertificate given(user);
    ASSERT_TRUE(message.header.ImportSessionKey(given, L"1234", nullptr, kSilent, nullptr));
    EXPECT_EQ(DecryptWith(message.header, message.cipher), kContent);
}

// A GOST 28147-89 session key wrapped under the agreement of the sender's exchange key with the
// recipient's public key; the header's algorithm carries the IV.
struct GostMessage {
    CEncryptedHeader header;
    std::string cipher;
    CCertificate sender;
};

const CBlob kGostIv = Hex("0102030405060708");

GostMessage GostMessageFor(const CCertificate& recipient, bool fta)
{
    GostMessage message;
    const std::wstring senderName = L"sender-" + recipient.getSerialNumber();
    message.sender = MakeUserCertificate(PROV_GOST_2012_256, senderName, "5E01", nullptr, false);
    HCRYPTPROV sender = 0;
    EXPECT_TRUE(CryptAcquireContextW(&sender, senderName.c_str(), velmora::capi::OwnProviderName(PROV_GOST_2012_256).c_str(),
                                     PROV_GOST_2012_256, 0));
    HCRYPTKEY recipientKey = 0;
    EXPECT_TRUE(CryptImportPublicKeyInfo(sender, X509_ASN_ENCODING,
                                         &recipient.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo,
                                         &recipientKey));
    DWORD size = 0;
    EXPECT_TRUE(CryptExportKey(recipientKey, 0, PUBLICKEYBLOB, 0, nullptr, &size));
    std::vector<BYTE> publicBlob(size);
    EXPECT_TRUE(CryptExportKey(recipientKey, 0, PUBLICKEYBLOB, 0, publicBlob.data(), &size));
    HCRYPTKEY own = 0;
    EXPECT_TRUE(CryptGetUserKey(sender, AT_KEYEXCHANGE, &own));
    HCRYPTKEY agreement = 0;
    EXPECT_TRUE(CryptImportKey(sender, publicBlob.data(), size, own, 0, &agreement)) << std::hex << GetLastError();
    HCRYPTKEY session = 0;
    EXPECT_TRUE(CryptGenKey(sender, CALG_G28147, CRYPT_EXPORTABLE, &session));
    EXPECT_TRUE(CryptSetKeyParam(session, KP_IV, kGostIv.data(), 0));
    size = 0;
    EXPECT_TRUE(CryptExportKey(session, agreement, SIMPLEBLOB, 0, nullptr, &size)) << std::hex << GetLastError();
    CBlob wrapped(size);
    EXPECT_TRUE(CryptExportKey(session, agreement, SIMPLEBLOB, 0, wrapped.data(), &size));
    message.cipher = EncryptWith(session);

    CRecipientInfo entry;
    entry.SetKeyMethod(CRecipientInfo::kGost);
    entry.SetKeyEncryptionAlgorithm(CAlgId("1.2.643.2.2.98"));
    entry.SetKeyBlob(wrapped);
    const PublicKey senderKey = ExportPublic(sender);
    entry.SetEphemeralKey(CSubjectPublicKeyInfo(senderKey.Info()));
    entry.SetIssuerAndSerialNumber(recipient.getIssuerName(true), recipient.getSerialNumber());
    entry.SetCertificate(recipient);
    message.header.AddRecipient(entry);
    if (fta) {
        message.header.SetCertificate(message.sender);
        message.header.SetAlgorithm(CAlgId("1.2.643.2.2.21", CCryptBlob(kGostIv)));
    } else {
        // SEQUENCE { OCTET STRING iv, OBJECT IDENTIFIER parameter set A }
        message.header.SetAlgorithm(
            CAlgId("1.2.643.2.2.21", CCryptBlob(Hex("3011 0408 0102030405060708 0607 2A850302021F01"))));
    }
    for (HCRYPTKEY key : {recipientKey, own, agreement, session}) {
        CryptDestroyKey(key);
    }
    CryptReleaseContext(sender, 0);
    return message;
}

TEST(SessionKeyImport, GostTransportWithTheEntrysEphemeralKeyInTheDerForm)
{
    const CCertificate user = MakeUserCertificate(PROV_GOST_2012_256, L"gost-6A01", "6A01");
    GostMessage message = GostMessageFor(user, false);
    CBlob der;
    message.header.Encode(der);
    CEncryptedHeader read;
    read.Decode(der);
    EXPECT_EQ(read.GetIV(), kGostIv);
    CCertificate given(user);
    ASSERT_TRUE(read.ImportSessionKey(given, L"", nullptr, kSilent, nullptr));
    EXPECT_EQ(DecryptWith(read, message.cipher), kContent);
}

TEST(SessionKeyImport, GostTransportOfTheFtaFormTakesTheSenderFromTheListOrFailsWithoutIt)
{
    const CCertificate user = MakeUserCertificate(PROV_GOST_2012_256, L"gost-6B01", "6B01");
    GostMessage message = GostMessageFor(user, true);
    CBlob fta;
    message.header.EncodeFTA(fta);
    CEncryptedHeader read;
    read.DecodeFTA(fta);
    CCertificate given;
    const std::vector<CCertificate> senders{message.sender};
    ASSERT_TRUE(read.ImportSessionKey(given, L"", nullptr, kSilent, &senders));
    EXPECT_EQ(DecryptWith(read, message.cipher), kContent);

    CEncryptedHeader unknownSender;
    unknownSender.DecodeFTA(fta);
    const auto chain = ErrorChain([&] { unknownSender.ImportSessionKey(given, L"", nullptr, kSilent, nullptr); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 563);
    EXPECT_EQ(static_cast<DWORD>(chain.back()), kNoDecryptCert);
}

TEST(SessionKeyImport, UnknownAndVendorKeyMethodsAreRefusedAndNoMatchIsFalse)
{
    const CCertificate user = MakeUserCertificate(PROV_RSA_AES, L"rsa-0D01", "0D01");
    struct Case {
        int method;
        int error;
    };
    for (const Case c : {Case{CRecipientInfo::kNone, 32000}, Case{CRecipientInfo::kKeyAgreement, 50}}) {
        CRecipientInfo entry;
        entry.SetKeyMethod(c.method);
        entry.SetIssuerAndSerialNumber(user.getIssuerName(true), user.getSerialNumber());
        CEncryptedHeader header;
        header.AddRecipient(entry);
        CCertificate given;
        const auto chain = ErrorChain([&] { header.ImportSessionKey(given, L"", nullptr, kSilent, nullptr); });
        ASSERT_FALSE(chain.empty()) << c.method;
        EXPECT_EQ(chain.front(), 563);
        EXPECT_EQ(chain.back(), c.error); // ERROR_NOT_SUPPORTED for the vendor's agreement
    }
    // The serial number must match exactly.
    CRecipientInfo other;
    other.SetKeyMethod(CRecipientInfo::kRsa);
    other.SetIssuerAndSerialNumber(user.getIssuerName(true), L"0D0100");
    CEncryptedHeader header;
    header.AddRecipient(other);
    CCertificate given;
    EXPECT_FALSE(header.ImportSessionKey(given, L"", nullptr, kSilent, nullptr));
}

} // namespace

namespace {

TEST(ExchangeKeyTest, NoContextIs150AndAContainerWithoutAnExchangeKeyFailsLogged)
{
    Tavi::Crypto::CProvider none;
    EXPECT_EQ(ErrorChain([&] { Tavi::Crypto::TestExchangeKey(none); }), (std::vector<int>{150}));

    velmora::test::ProviderCertificateSpec spec;
    spec.container = L"signature-only";
    spec.serialHex = "0E01";
    spec.keySpec = AT_SIGNATURE;
    spec.inMy = false;
    velmora::test::MakeProviderCertificate(spec);
    Tavi::Crypto::CProvider provider;
    provider.AcquireContext(L"signature-only", velmora::capi::OwnProviderName(PROV_RSA_AES), PROV_RSA_AES, 0);
    velmora::test::LogCapture log;
    const auto chain = ErrorChain([&] { Tavi::Crypto::TestExchangeKey(provider); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 443); // GetUserKey's own wrapper, raised unchanged
    EXPECT_FALSE(log.Events().empty());
}

} // namespace
