// CEncryptedHeader::ImportSessionKey: the session key of a read header imported for the user, in
// the header's provider, from the entry of one of the user's certificates.
#include "core/cms/tavi_EncryptedHeader.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_EnvelopedData.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/win/winerror.h"

#include <functional>

TAVI_SOURCE_FILE("src/crypto/tavi_EncryptedHeader")

namespace Tavi::Crypto {

namespace {

constexpr int kImportError = 563;
constexpr DWORD kStoreFlags = 0x18000; // current user, read-only
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kNoDecryptCert = 0x8009200Cu; // CRYPT_E_NO_DECRYPT_CERT

[[noreturn]] void RaiseWin32(DWORD code, const std::wstring& extra = {})
{
    TAVI_THROW(CEncryptedHeader, CErrorIdSpec(static_cast<int>(code), 2), extra);
}

CCertificateStore OpenUserStore(const wchar_t* name)
{
    CCertificateStore store;
    store.OpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, kStoreFlags, name);
    return store;
}

CBlob ThumbprintOf(const CCertificate& certificate)
{
    CBlob hash;
    certificate.GetCertificateContextProperty(CERT_SHA1_HASH_PROP_ID, hash);
    return hash;
}

// The SubjectPublicKeyInfo of the sender of an FTA header: the list given, then "AddressBook",
// then "MY" (the store already open).
CSubjectPublicKeyInfo SenderKey(const CBlob& thumbprint, const std::vector<CCertificate>* senders,
                                const CCertificateStore& my)
{
    if (senders != nullptr) {
        for (const CCertificate& sender : *senders) {
            if (!sender.IsEmpty() && ThumbprintOf(sender) == thumbprint) {
                return CSubjectPublicKeyInfo(&sender.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo);
            }
        }
    }
    CRYPT_HASH_BLOB hash{static_cast<DWORD>(thumbprint.size()), const_cast<BYTE*>(thumbprint.data())};
    const CCertificateStore addressBook = OpenUserStore(L"AddressBook");
    for (const CCertificateStore* store : {&addressBook, &my}) {
        std::vector<CCertificate> found;
        CCertUtil::FindCertificateInStore(store->GetHandle(), kEncoding, 0, CERT_FIND_SHA1_HASH, &hash, found);
        if (!found.empty()) {
            return CSubjectPublicKeyInfo(&found.front().GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo);
        }
    }
    RaiseWin32(kNoDecryptCert);
}

} // namespace

bool CEncryptedHeader::ImportSessionKey(CCertificate& certificate, const std::wstring& pin,
                                        const CProvInfos* providers, DWORD acquireFlags,
                                        const std::vector<CCertificate>* senders)
{
    TAVI_TRACE(L"CEncryptedHeader::ImportSessionKey()");
    TAVI_TRY
    {
        const CCertificateStore my = OpenUserStore(L"MY");
        std::vector<CCertificate> mine;
        CCertUtil::FindCertificateInStore(my.GetHandle(), kEncoding, 0, CERT_FIND_ANY, nullptr, mine);

        // Matching: by certificate hash when the entry has one (the stored entry then gets the
        // certificate), else by the exact issuer and serial-number texts.
        auto matches = [this](const CCertificate& c, std::size_t index) {
            CRecipientInfo& entry = m_recipients[index];
            if (!entry.GetCertificateHash().empty()) {
                if (ThumbprintOf(c) != entry.GetCertificateHash()) {
                    return false;
                }
                entry.SetCertificate(c);
                return true;
            }
            return c.getSerialNumber() == entry.GetSerialNumber() && c.getIssuerName(true) == entry.GetIssuer();
        };
        auto algorithmPasses = [providers](const CCertificate& c) {
            if (providers == nullptr) {
                return true;
            }
            const char* oid = c.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
            return oid != nullptr && CProvInfos::FindIndexByAlgOid(oid, *providers) >= 0;
        };
        auto acquireAndTest = [this, acquireFlags](const CCertificate& c, const std::wstring* keyPin) {
            DWORD keySpec = 0;
            BOOL callerFree = FALSE;
            m_provider.AcquireCertificatePrivateKey(c.GetCertContext(true), acquireFlags, &keySpec, &callerFree,
                                                    nullptr);
            if (keyPin != nullptr && !keyPin->empty()) {
                // A wrong PIN shows in the key test.
                const std::string ansi = ToAnsi(*keyPin);
                CryptSetProvParam(m_provider.GetHandle(), PP_KEYEXCHANGE_PIN,
                                  reinterpret_cast<const BYTE*>(ansi.c_str()), 0x40);
            }
            TestExchangeKey(m_provider);
        };

        std::int64_t found = -1;
        std::vector<std::pair<CCertificate, std::size_t>> candidates;
        for (std::size_t i = 0; i < m_recipients.size() && found < 0; ++i) {
            if (!certificate.IsEmpty() && matches(certificate, i)) {
                if (!algorithmPasses(certificate)) {
                    continue; // the entry is passed over, its store certificates too
                }
                if (RunLogged(s_szTaviSourceFile, __LINE__, [&] { acquireAndTest(certificate, &pin); })) {
                    found = static_cast<std::int64_t>(i);
                    break;
                }
            }
            for (const CCertificate& c : mine) {
                if (matches(c, i) && algorithmPasses(c)) {
                    candidates.emplace_back(c, i);
                }
            }
        }
        if (found < 0) {
            bool skipGiven = !certificate.IsEmpty();
            for (const auto& entry : candidates) {
                const CCertificate& candidate = entry.first; // lambdas cannot capture bindings
                const std::size_t index = entry.second;
                if (skipGiven && candidate.CompareCertificate(certificate, kEncoding)) {
                    skipGiven = false; // tried already with the given certificate
                    continue;
                }
                if (RunLogged(s_szTaviSourceFile, __LINE__, [&] { acquireAndTest(candidate, nullptr); })) {
                    certificate.Assign(candidate);
                    found = static_cast<std::int64_t>(index);
                    break;
                }
            }
        }
        if (found < 0) {
            return false;
        }

        CRecipientInfo entry = m_recipients[static_cast<std::size_t>(found)];
        CKey userKey;
        m_provider.GetUserKey(AT_KEYEXCHANGE, userKey);
        // The agreement of the user's key with the sender's public key (GOST transport).
        auto agreementWith = [this, &userKey](const CSubjectPublicKeyInfo& sender) {
            CKey senderKey;
            m_provider.ImportPublicKeyInfo(senderKey, const_cast<CERT_PUBLIC_KEY_INFO*>(sender.GetPublicKeyInfo()), 0,
                                           0, kEncoding, nullptr);
            CBlob publicBlob;
            senderKey.ExportKey(0, PUBLICKEYBLOB, 0, publicBlob);
            CKey agreement;
            agreement.ImportKey(m_provider.GetHandle(), userKey.GetHandle(true), 0, publicBlob);
            return agreement;
        };
        switch (entry.GetKeyMethod()) {
        case CRecipientInfo::kRsa:
            m_sessionKey.ImportKey(m_provider.GetHandle(), userKey.GetHandle(true), 0, entry.GetKeyBlob());
            break;
        case CRecipientInfo::kGost: {
            const CSubjectPublicKeyInfo sender =
                m_senderThumbprint.empty() ? entry.GetEphemeralKey() : SenderKey(m_senderThumbprint, senders, my);
            CKey agreement = agreementWith(sender);
            const ALG_ID wrap = CALG_PRO_EXPORT;
            agreement.SetKeyParam(KP_ALGID, reinterpret_cast<const BYTE*>(&wrap), 0);
            m_sessionKey.ImportKey(m_provider.GetHandle(), agreement.GetHandle(true), 0, entry.GetKeyBlob());
            // The provider takes exactly the cipher's IV length: a header IV of another length
            // (none included) is refused rather than read short.
            CBlob ivNow;
            m_sessionKey.GetKeyParam(KP_IV, ivNow, 0);
            if (m_iv.size() != ivNow.size()) {
                RaiseWin32(NTE_BAD_DATA, L"IV of " + std::to_wstring(m_iv.size()) + L" bytes");
            }
            m_sessionKey.SetKeyParam(KP_IV, m_iv.data(), 0);
            break;
        }
        case CRecipientInfo::kKeyAgreement:
            // The vendor's key agreement (its own VKO variant and key wrap) is not available here.
            RaiseWin32(ERROR_NOT_SUPPORTED, L"the vendor key agreement of key method 3 is not supported");
        default:
            TAVI_THROW(CEncryptedHeader, CErrorIdSpec(32000, 0),
                       L"key method " + std::to_wstring(entry.GetKeyMethod()));
        }
        return true;
    }
    TAVI_CATCH_WRAP(CEncryptedHeader, kImportError, std::wstring())
}

} // namespace Tavi::Crypto
