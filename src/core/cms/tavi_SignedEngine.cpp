#include "core/cms/tavi_SignedEngine.h"

#include "core/base/tavi_charset.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_LittleEndian.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/store/tavi_CertificateStore.h"
#include "core/system/tavi_MMapFile.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/algid.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

TAVI_SOURCE_FILE("src/crypto/tavi_SignedEngine")

namespace Tavi::Crypto {

namespace {

constexpr int kWrongState = 508;
constexpr int kTruncated = 528;
constexpr int kUnsupported = 32000;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kVersion = 1;

[[noreturn]] void Raise(int id, const std::wstring& extra = {})
{
    TAVI_THROW(CSignedEngine, CErrorIdSpec(id, 0), extra);
}

void AppendField(CBlob& out, const CBlob& field)
{
    if (!AppendLengthAndField(out, field)) {
        Raise(kUnsupported);
    }
}

// Reads the container field by field; a field longer than what is left is 528.
class Cursor {
public:
    explicit Cursor(const CBlob& in) : m_in(in) {}
    std::uint32_t U32()
    {
        Need(4);
        const BYTE* p = m_in.data() + m_pos;
        m_pos += 4;
        return U32LeAt(p);
    }
    CBlob Field()
    {
        const std::uint32_t length = U32();
        Need(length);
        CBlob field(m_in.data() + m_pos, length);
        m_pos += length;
        return field;
    }

private:
    void Need(std::size_t n) const
    {
        if (m_in.size() - m_pos < n) {
            Raise(kTruncated);
        }
    }
    const CBlob& m_in;
    std::size_t m_pos = 0;
};

// Feeds the file to the hash one allocation granule at a time; an empty file hashes nothing.
void HashMappedFile(const std::wstring& file, CDigestHash& hash)
{
    CMMapFile map;
    if (map.Open(CMMapFile::MMAP_ACCESS_READ, file) <= 0) {
        return;
    }
    CBlob piece;
    while (map.Read(piece) > 0) {
        hash.HashData(piece, 0);
    }
}

CBlob Thumbprint(const CCertificate& certificate)
{
    CBlob hash;
    certificate.GetCertificateContextProperty(CERT_SHA1_HASH_PROP_ID, hash);
    return hash;
}

// A PUBLICKEYBLOB with its reserved header bytes cleared, as the container compares them.
void ClearReserved(CBlob& blob)
{
    if (blob.size() >= 4) {
        blob[2] = 0;
        blob[3] = 0;
    }
}

// The hash ALG_ID of an OID; an OID of no known hash is refused.
ALG_ID HashAlgOf(const std::string& oid)
{
    const ALG_ID alg = oid.empty() ? 0 : CUtils::OIDToAlgId(oid.c_str());
    if (alg == 0 || GET_ALG_CLASS(alg) != ALG_CLASS_HASH) {
        Raise(kUnsupported, L"hash algorithm " + ToWide(oid));
    }
    return alg;
}

} // namespace

CSignedEngine::CSignedEngine() = default;
CSignedEngine::~CSignedEngine() = default;

void CSignedEngine::AddSigner(const CSigner& signer, const std::wstring& pin, DWORD acquireFlags)
{
    TAVI_TRACE(L"CSignedEngine::AddSigner()");
    TAVI_TRY
    {
        if (!m_signers.empty()) {
            Raise(kWrongState);
        }
        CCertificate certificate;
        if (!signer.GetCertificate(certificate)) {
            Raise(kWrongState);
        }
        CProvider provider;
        DWORD keySpec = 0;
        BOOL callerFree = FALSE;
        provider.AcquireCertificatePrivateKey(certificate.GetCertContext(true), acquireFlags, &keySpec, &callerFree,
                                              nullptr);
        if (!pin.empty()) {
            const std::string ansi = ToAnsi(pin);
            if (!CryptSetProvParam(provider.GetHandle(), PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(ansi.c_str()),
                                   0x40) &&
                GetLastError() != static_cast<DWORD>(NTE_BAD_TYPE)) {
                TAVI_THROW(CSignedEngine, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
            }
        }
        // A test signature proves the PIN and the key before any content is read.
        CDigestHash test(HashAlgOf(signer.GetHashAlgorithm()), provider.GetHandle(), 0, 0);
        const BYTE one = '1';
        test.HashData(&one, 1, 0);
        CBlob discarded;
        test.SignHash(discarded, keySpec, 0, nullptr);
        m_signingProviders.push_back(provider);
        m_keySpecs.push_back(keySpec);
        m_signers.push_back(signer);
    }
    TAVI_CATCH_WRAP(CSignedEngine, 566, std::wstring())
}

void CSignedEngine::Sign(const std::wstring& contentFile)
{
    TAVI_TRACE(L"CSignedEngine::Sign()");
    TAVI_TRY
    {
        if (!m_contentHashes.empty() || !m_hashProviders.empty() || !m_signatures.empty() || m_signers.size() != 1 ||
            m_signingProviders.size() != 1 || m_keySpecs.size() != 1) {
            Raise(kWrongState);
        }
        CProvider& signing = m_signingProviders.front();
        const std::string& hashOid = m_signers.front().GetHashAlgorithm();
        const ALG_ID hashAlg = HashAlgOf(hashOid);
        // The content is hashed on a verify-only context of the signing key's provider.
        CBlob name;
        signing.GetProvParam(PP_NAME, name, 0);
        CBlob type;
        signing.GetProvParam(PP_PROVTYPE, type, 0);
        DWORD provType = 0;
        std::copy_n(type.data(), std::min<std::size_t>(type.size(), sizeof(provType)),
                    reinterpret_cast<BYTE*>(&provType));
        const std::string providerName(reinterpret_cast<const char*>(name.data()),
                                       strnlen(reinterpret_cast<const char*>(name.data()), name.size()));
        CProvider verify;
        verify.AcquireContext(nullptr, ToWide(providerName), provType, CRYPT_VERIFYCONTEXT);
        m_hashProviders.push_back(verify);
        CDigestHash& content =
            m_contentHashes.emplace(hashOid, CDigestHash(hashAlg, verify.GetHandle(), 0, 0)).first->second;
        HashMappedFile(contentFile, content);

        CBlob value;
        content.GetHashValue(value, 0, true);
        CDigestHash toSign(hashAlg, signing.GetHandle(), 0, 0);
        toSign.SetHashValue(value, 0);
        CBlob signature;
        toSign.SignHash(signature, m_keySpecs.front(), 0, nullptr);
        std::reverse(signature.begin(), signature.end());
        m_signatures.push_back(signature);
    }
    TAVI_CATCH_WRAP(CSignedEngine, 568, std::wstring())
}

void CSignedEngine::GetEncoded(CBlob& out)
{
    TAVI_TRACE(L"CSignedEngine::GetEncoded()");
    TAVI_TRY
    {
        CCertificate certificate;
        if (m_signers.size() != 1 || m_signatures.size() != 1 || !m_signers.front().GetCertificate(certificate)) {
            Raise(kWrongState);
        }
        // The name must convert whole: a character CP1251 cannot carry fails the encoding.
        const std::string subject =
            CIconv::ConvertFromWString(CIconv::m_strWCHAR, CIconv::m_strCP1251, certificate.getSubjectName(true));
        CKey key;
        m_signingProviders.front().GetUserKey(m_keySpecs.front(), key);
        CBlob publicKey;
        key.ExportKey(0, PUBLICKEYBLOB, 0, publicKey);
        CBlob container;
        AppendU32Le(container, kVersion);
        AppendField(container, Thumbprint(certificate));
        AppendField(container, CBlob(reinterpret_cast<const BYTE*>(subject.data()), subject.size()));
        AppendField(container, publicKey);
        // The hash the content was signed with (older writers put 0x801E whatever they used).
        AppendU32Le(container, HashAlgOf(m_signers.front().GetHashAlgorithm()));
        AppendField(container, m_signatures.front());
        out = container;
    }
    TAVI_CATCH_WRAP(CSignedEngine, 564, std::wstring())
}

void CSignedEngine::Verify(const std::wstring& contentFile, const CBlob& container,
                           const std::vector<CCertificate>* certificates, const std::wstring* certificateFolder)
{
    TAVI_TRACE(L"CSignedEngine::Verify()");
    TAVI_TRY
    {
        Cursor cursor(container);
        if (cursor.U32() != kVersion) {
            Raise(kUnsupported);
        }
        const CBlob thumbprint = cursor.Field();
        cursor.Field(); // the subject name is only for people
        CBlob publicKey = cursor.Field();
        const ALG_ID hashAlg = cursor.U32();
        const char* hashOid = CUtils::AlgIdToOID(hashAlg);
        if (GET_ALG_CLASS(hashAlg) != ALG_CLASS_HASH || hashOid == nullptr) {
            Raise(kUnsupported, L"hash algorithm " + std::to_wstring(hashAlg));
        }
        CBlob signature = cursor.Field();
        ClearReserved(publicKey);
        std::reverse(signature.begin(), signature.end());

        CDigestHash content(hashAlg, 0, 0, 0);
        CProvider importer(content.GetProvider());
        HashMappedFile(contentFile, content);

        int status = kStatusInsufficientInfo;
        CCertificate found;
        // A certificate matches when its public key, as the provider exports it, is the
        // container's; the signature is then checked with that key.
        // The certificate's key is imported as the container's key kind (its blob's ALG_ID), so an
        // RSA signature key exports as one and the blobs compare byte for byte.
        ALG_ID keyAlg = 0;
        if (publicKey.size() >= 8) {
            keyAlg = static_cast<ALG_ID>(U32LeAt(publicKey.data() + 4));
        }
        auto tryCertificate = [&](const CCertificate& candidate) {
            CKey key;
            CBlob exported;
            try {
                importer.ImportPublicKeyInfo(key, &candidate.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo,
                                             keyAlg, 0, kEncoding, nullptr);
                key.ExportKey(0, PUBLICKEYBLOB, 0, exported);
            } catch (const std::exception& e) {
                // A key the hash's provider cannot take is not the container's.
                LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
                return false;
            }
            ClearReserved(exported);
            if (exported != publicKey) {
                return false;
            }
            found.Assign(candidate);
            status = content.VerifySignature(signature, key.GetHandle(true), 0, nullptr) ? kStatusCorrect
                                                                                         : kStatusIncorrect;
            return true;
        };
        bool matched = false;
        if (certificates != nullptr) {
            for (const CCertificate& c : *certificates) {
                if (!c.IsEmpty() && Thumbprint(c) == thumbprint && tryCertificate(c)) {
                    matched = true;
                    break;
                }
            }
        }
        if (!matched && certificateFolder != nullptr && !certificateFolder->empty()) {
            std::string prefix;
            for (BYTE b : thumbprint) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                prefix += hex;
            }
            prefix += ".cer";
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(ToAnsi(*certificateFolder), ec)) {
                if (entry.path().filename().string().rfind(prefix, 0) != 0) {
                    continue;
                }
                try {
                    CBlob der;
                    der.LoadFromFile(ToWide(entry.path().string()));
                    CCertificate c;
                    c.CreateCertificateContext(der, kEncoding);
                    if (tryCertificate(c)) {
                        matched = true;
                        break;
                    }
                } catch (const std::exception& e) {
                    LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
                }
            }
        }
        for (const wchar_t* storeName : {L"MY", L"AddressBook"}) {
            if (matched) {
                break;
            }
            CCertificateStore store;
            store.OpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, 0x18000, storeName);
            CRYPT_HASH_BLOB hash{static_cast<DWORD>(thumbprint.size()), const_cast<BYTE*>(thumbprint.data())};
            std::vector<CCertificate> list;
            CCertUtil::FindCertificateInStore(store.GetHandle(), kEncoding, 0, CERT_FIND_SHA1_HASH, &hash, list);
            for (const CCertificate& c : list) {
                if (tryCertificate(c)) {
                    matched = true;
                    break;
                }
            }
        }

        CSigner signer;
        signer.SetSignatureType(kSignatureTypeFta);
        signer.SetDetached(1);
        signer.SetHashAlgorithm(hashOid);
        if (matched) {
            const char* keyOid = found.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
            signer.SetHashEncryptionAlgorithm(keyOid != nullptr ? keyOid : "");
            signer.SetCertificate(found);
        }
        signer.SetFtaStatus(status);
        m_signers.push_back(signer);
    }
    TAVI_CATCH_WRAP(CSignedEngine, 565, std::wstring())
}

} // namespace Tavi::Crypto
