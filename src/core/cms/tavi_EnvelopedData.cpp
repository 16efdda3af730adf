#include "core/cms/tavi_EnvelopedData.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_Base64LineWriter.h"
#include "core/cms/tavi_MessageBio.h"
#include "core/cms/tavi_MessageSource.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_CryptoEngineCAPI.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/crl_context.h"
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/win/output_file.h"
#include "platform/win/winerror.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

TAVI_SOURCE_FILE("src/crypto/tavi_EnvelopedData")

namespace Tavi::Crypto {

namespace ossl = velmora::ossl;

namespace {

constexpr int kPrepareError = 161;
constexpr std::size_t kInputBuffer = 1 << 20;
constexpr int kEncryptError = 157;
constexpr int kDecryptError = 162;
constexpr const char* kBeginArmour = "----- BEGIN PKCS7 ENCRYPTED -----\r\n";
constexpr const char* kEndArmour = "----- END PKCS7 ENCRYPTED -----\r\n";

[[noreturn]] void Raise(int id)
{
    TAVI_THROW(CEnvelopedData, CErrorIdSpec(id, 0));
}

[[noreturn]] void RaiseWin32(DWORD code)
{
    TAVI_THROW(CEnvelopedData, CErrorIdSpec(static_cast<int>(code), 2));
}

[[noreturn]] void RaiseOpenSSL()
{
    TAVI_THROW(CEnvelopedData, CErrorIdSpec(GetOpenSSLErrorText(), 4));
}

std::filesystem::path PathOf(const std::wstring& name)
{
    return std::filesystem::path(ToAnsi(name));
}

ossl::X509Ptr X509Of(const CCertificate& certificate)
{
    PCCERT_CONTEXT context = certificate.GetCertContext(true);
    const unsigned char* p = context->pbCertEncoded;
    ossl::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
    if (!x509) {
        RaiseOpenSSL();
    }
    return x509;
}

// Ciphers that are read but never written: they live in OpenSSL's legacy provider, which is
// loaded (beside the default one) only when a message is decrypted.
bool IsReadOnlyCipher(int nid)
{
    return nid == NID_rc2_cbc || nid == NID_rc2_40_cbc || nid == NID_rc2_64_cbc || nid == NID_rc4 ||
           nid == NID_des_cbc || nid == NID_des_ede_cbc;
}

bool IsGostKey(EVP_PKEY* key)
{
    const int id = key != nullptr ? EVP_PKEY_get_id(key) : NID_undef;
    return id == NID_id_GostR3410_2001 || id == NID_id_GostR3410_2012_256 || id == NID_id_GostR3410_2012_512;
}

void LoadLegacyForReading()
{
    // Both stay loaded for the life of the process (kept here, never unloaded).
    [[maybe_unused]] static OSSL_PROVIDER* defaultProvider = nullptr;
    static OSSL_PROVIDER* legacyProvider = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        if (legacyProvider == nullptr) {
            ERR_clear_error(); // old ciphers are then simply unavailable
        }
    });
}

ossl::BioPtr NewMessageBio(CMessageBio& context)
{
    ossl::BioPtr bio = context.NewBio();
    if (!bio) {
        RaiseOpenSSL();
    }
    return bio;
}

// Stops a file BIO's reads once the owner asked to stop, and reports progress.
struct ReadWatch {
    const std::atomic<int>* stop;
    CEnvelopeProgress* progress;
    std::uint64_t size;
    bool cancelled = false;
};

long ReadCallback(BIO* bio, int oper, const char*, size_t, int, long, int ret, size_t*)
{
    if (oper != (BIO_CB_READ | BIO_CB_RETURN)) {
        return ret;
    }
    auto* watch = reinterpret_cast<ReadWatch*>(BIO_get_callback_arg(bio));
    if (watch->stop->load() != 0) {
        watch->cancelled = true;
        return -1;
    }
    if (watch->progress != nullptr && watch->size > 0) {
        const long position = BIO_tell(bio);
        watch->progress->percent = static_cast<double>(position) * 100.0 / static_cast<double>(watch->size);
        std::uint32_t expected = 32;
        watch->progress->stage.compare_exchange_strong(expected, 64);
    }
    return ret;
}

void OpenOutput(velmora::win::OutputFile& out, const std::wstring& name)
{
    if (name.empty()) {
        Raise(145);
    }
    const int error = out.Open(PathOf(name));
    if (error != 0) {
        TAVI_THROW(CEnvelopedData, CErrorIdSpec(666, 0), name);
    }
}

void CommitOutput(velmora::win::OutputFile& out)
{
    const int error = out.Commit();
    if (error != 0) {
        RaiseWin32(ERROR_WRITE_FAULT);
    }
}

// Gathers the small writes of OpenSSL's stream into 1 MiB pieces for the file.
class BufferedFile {
public:
    explicit BufferedFile(velmora::win::OutputFile& file) : m_file(file) { m_buffer.reserve(kSize); }
    bool Write(const char* data, std::size_t size)
    {
        if (m_buffer.size() + size > kSize && !Flush()) {
            return false;
        }
        if (size >= kSize) {
            return m_file.Write(data, size) == 0;
        }
        m_buffer.append(data, size);
        return true;
    }
    bool Flush()
    {
        const bool ok = m_buffer.empty() || m_file.Write(m_buffer.data(), m_buffer.size()) == 0;
        m_buffer.clear();
        return ok;
    }

private:
    static constexpr std::size_t kSize = 1 << 20;
    velmora::win::OutputFile& m_file;
    std::string m_buffer;
};

// The message's header (everything before the encrypted content) read through the cmsext header
// BIO from the decoded message source; a read stopped by the owner is a cancellation.
ossl::CmsPtr ReadHeader(BIO* in, const std::atomic<int>& stop)
{
    ossl::BioChainPtr header(BIO_new_cms_env_hdr(in));
    ossl::CmsPtr cms(header ? d2i_CMS_bio(header.get(), nullptr) : nullptr);
    if (!cms) {
        if (stop.load() != 0) {
            ERR_clear_error();
            RaiseWin32(ERROR_CANCELLED);
        }
        RaiseOpenSSL();
    }
    return cms;
}

// The recipient's issuer as CryptoAPI's name text (X.500 form, reversed, normalised) and serial
// number as upper-case hexadecimal of its DER content, as certificates give them.
CCertID RecipientIdOf(CMS_RecipientInfo* info)
{
    CCertID id;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_RecipientInfo_type(info) != CMS_RECIPINFO_TRANS ||
        CMS_RecipientInfo_ktri_get0_signer_id(info, nullptr, &issuer, &serial) != 1 || issuer == nullptr ||
        serial == nullptr) {
        ERR_clear_error();
        return id; // named by key identifier, or not a key transport: no text form
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(issuer, &der);
    CCertIssuerSerialNumber names;
    if (length > 0) {
        CERT_NAME_BLOB blob{static_cast<DWORD>(length), der};
        names.SetIssuerName(NormalizeNameString(CCertUtil::NameToString(&blob, 0x2000003)));
    }
    OPENSSL_free(der);
    der = nullptr;
    const int serialLength = i2d_ASN1_INTEGER(serial, &der);
    std::wstring text;
    if (serialLength > 2) {
        const unsigned char* p = der;
        long contentLength = 0;
        int tag = 0;
        int cls = 0;
        ASN1_get_object(&p, &contentLength, &tag, &cls, serialLength);
        static const wchar_t* kHex = L"0123456789ABCDEF";
        for (long i = 0; i < contentLength; ++i) {
            text += kHex[p[i] >> 4];
            text += kHex[p[i] & 0xF];
        }
    }
    OPENSSL_free(der);
    names.SetSerialNumberText(text);
    id.SetIssuerSerialNumber(names);
    return id;
}

// The private key an engine holds for the certificate it acquired, as an OpenSSL key: our
// providers hand their exchange pair to this process, OpenSSL and token engines their key.
std::shared_ptr<EVP_PKEY> PrivateKeyOf(CEngine& engine, const std::wstring* pin, bool silent)
{
    if (auto* capi = dynamic_cast<CEngineCAPI*>(&engine)) {
        EVP_PKEY* key = nullptr;
        if (!velmora::capi::AcquireProviderPrivateKey(capi->GetCurrentProvider().GetHandle(), AT_KEYEXCHANGE, &key)) {
            RaiseWin32(GetLastError());
        }
        return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
    }
    if (auto* openssl = dynamic_cast<CEngineOpenSSLBase*>(&engine)) {
        std::shared_ptr<EVP_PKEY> key = openssl->GetPrivateKey(openssl->GetCurrentContainer(), pin, silent);
        if (!key) {
            Raise(668);
        }
        return key;
    }
    RaiseWin32(static_cast<DWORD>(NTE_BAD_PROV_TYPE));
}

} // namespace

CEnvelopedData::CEnvelopedData(bool decode) : m_bDecode(decode) {}

CEnvelopedData::~CEnvelopedData()
{
    for (PCCRL_CONTEXT crl : m_crls) {
        CertFreeCRLContext(crl);
    }
}

void CEnvelopedData::Stage(std::uint32_t code)
{
    if (m_pProgress != nullptr) {
        m_pProgress->stage = code;
    }
}

void CEnvelopedData::AddRecipient(const CCertificate& certificate)
{
    TAVI_TRY
    {
        if (m_bDecode) {
            Raise(150);
        }
        m_recipients.push_back(certificate);
    }
    TAVI_CATCH_WRAP(CEnvelopedData, 164, std::wstring())
}

void CEnvelopedData::RemoveRecipient(std::uint32_t position)
{
    TAVI_TRY
    {
        if (m_bDecode) {
            Raise(150);
        }
        if (position >= m_recipients.size()) {
            Raise(158);
        }
        m_recipients.erase(m_recipients.begin() + position);
    }
    TAVI_CATCH_WRAP(CEnvelopedData, 163, std::wstring())
}

void CEnvelopedData::AddCertificate(const CCertificate& certificate)
{
    TAVI_TRY
    {
        if (m_bDecode) {
            Raise(150);
        }
        m_certificates.push_back(certificate);
    }
    TAVI_CATCH_WRAP(CEnvelopedData, 165, std::wstring())
}

void CEnvelopedData::AddCrl(PCCRL_CONTEXT crl)
{
    TAVI_TRY
    {
        if (m_bDecode) {
            Raise(150);
        }
        PCCRL_CONTEXT copy = crl != nullptr ? CertDuplicateCRLContext(crl) : nullptr;
        if (copy == nullptr) {
            Raise(166);
        }
        m_crls.push_back(copy);
    }
    TAVI_CATCH_WRAP(CEnvelopedData, 167, std::wstring())
}

std::uint32_t CEnvelopedData::GetRecipientCount() const
{
    return m_bDecode ? m_nMessageRecipients : static_cast<std::uint32_t>(m_recipients.size());
}

void CEnvelopedData::PrepareEncrypt(RCIPtr<CEngine> engine, const std::string& cipherOid, DWORD keyLength)
{
    TAVI_TRY
    {
        (void)keyLength; // the key length is the cipher's own: no variable-length cipher is written
        if (m_bDecode) {
            Raise(150);
        }
        if (engine.IsNull()) {
            Raise(668);
        }
        // Kind 1 (CryptoAPI), the OpenSSL family (value-2 bit: 2, 6) and the OpenSSL fallback
        // envelope through OpenSSL; any other kind is refused rather than writing nothing.
        const DWORD kind = engine->GetType();
        if ((kind & 3) == 0 && !engine->IsFallback()) {
            TAVI_THROW(CEnvelopedData, CErrorIdSpec(static_cast<int>(NTE_BAD_PROV_TYPE), 2),
                       L"engine kind " + std::to_wstring(kind));
        }
        ossl::Asn1ObjectPtr object(OBJ_txt2obj(cipherOid.c_str(), 1));
        const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
        if (nid == NID_undef || IsReadOnlyCipher(nid)) {
            ERR_clear_error();
            TAVI_THROW(CEnvelopedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2), ToWide(cipherOid));
        }
        m_engine = engine;
        m_strCipherOid = cipherOid;
        m_bPrepared = true;
    }
    TAVI_CATCH_WRAP(CEnvelopedData, kPrepareError, std::wstring())
}

void CEnvelopedData::Encrypt(bool base64, bool armour)
{
    TAVI_TRACE(L"CEnvelopedData::Encrypt()");
    TAVI_TRY
    {
        if (m_bDecode) {
            Raise(150);
        }
        if (!m_bPrepared) {
            Raise(152);
        }
        if (m_recipients.empty()) {
            Raise(158);
        }
        ::capi::LoadGostEngine(); // GOST ciphers and GOST recipients' keys
        ossl::Asn1ObjectPtr object(OBJ_txt2obj(m_strCipherOid.c_str(), 1));
        const EVP_CIPHER* cipher = EVP_get_cipherbyobj(object.get());
        if (cipher == nullptr) {
            ERR_clear_error();
            TAVI_THROW(CEnvelopedData, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2), ToWide(m_strCipherOid));
        }
        constexpr unsigned flags = CMS_BINARY | CMS_STREAM;
        ossl::CmsPtr cms(CMS_encrypt(nullptr, nullptr, cipher, flags | CMS_PARTIAL));
        if (!cms) {
            RaiseOpenSSL();
        }
        for (const CCertificate& recipient : m_recipients) {
            ossl::X509Ptr x509 = X509Of(recipient);
            // The gost engine refuses the early envelope control; with CMS_KEY_PARAM the key
            // transport is set up when the message is finished (RFC 4490), as openssl does.
            const unsigned recipientFlags = IsGostKey(X509_get0_pubkey(x509.get())) ? CMS_KEY_PARAM : 0;
            if (CMS_add1_recipient_cert(cms.get(), x509.get(), recipientFlags) == nullptr) {
                RaiseOpenSSL();
            }
        }
        // OpenSSL 3.0 writes no originatorInfo, so certificates and CRLs cannot travel in the
        // message: that is reported instead of dropping them unnoticed.
        if (!m_certificates.empty() || !m_crls.empty()) {
            TAVI_THROW(CEnvelopedData, CErrorIdSpec(static_cast<int>(ERROR_NOT_SUPPORTED), 2),
                       L"certificates and CRLs cannot be carried in an enveloped message");
        }

        if (m_strInput.empty()) {
            Raise(145);
        }
        // OpenSSL's stream takes the content 4 KiB at a time; a 1 MiB stdio buffer (ours: the C
        // library sizes its own by the file system's block) turns that into one read call per MiB.
        std::vector<char> inputBuffer(kInputBuffer);
        ossl::BioPtr in(BIO_new_file(ToAnsi(m_strInput).c_str(), "rb"));
        if (!in) {
            ERR_clear_error();
            TAVI_THROW(CEnvelopedData, CErrorIdSpec(666, 0), m_strInput);
        }
        FILE* fp = nullptr;
        if (BIO_get_fp(in.get(), &fp) == 1 && fp != nullptr) {
            std::setvbuf(fp, inputBuffer.data(), _IOFBF, inputBuffer.size());
        }
        struct stat st {};
        ReadWatch watch{&m_stop, m_pProgress, 0};
        if (::stat(ToAnsi(m_strInput).c_str(), &st) == 0) {
            watch.size = static_cast<std::uint64_t>(st.st_size);
        }
        BIO_set_callback_ex(in.get(), ReadCallback);
        BIO_set_callback_arg(in.get(), reinterpret_cast<char*>(&watch));

        velmora::win::OutputFile file;
        OpenOutput(file, m_strOutput);
        BufferedFile buffered(file);
        auto toFile = [&buffered](const char* data, std::size_t size) { return buffered.Write(data, size); };
        CBase64LineWriter lines(toFile);
        CMessageBio sink;
        if (base64) {
            sink.writer = [&lines](const char* data, std::size_t size) { return lines.Write(data, size); };
        } else {
            sink.writer = toFile;
        }
        ossl::BioPtr out = NewMessageBio(sink);
        if (base64 && armour && !toFile(kBeginArmour, std::strlen(kBeginArmour))) {
            RaiseWin32(ERROR_WRITE_FAULT);
        }
        Stage(2);
        m_engine->SetPin(std::string(), true);
        Stage(32);
        const int written = i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), static_cast<int>(flags));
        if (watch.cancelled) {
            ERR_clear_error();
            RaiseWin32(ERROR_CANCELLED);
        }
        if (written != 1) {
            RaiseOpenSSL();
        }
        if (base64 && !lines.Finish()) {
            RaiseWin32(ERROR_WRITE_FAULT);
        }
        if ((base64 && armour && !toFile(kEndArmour, std::strlen(kEndArmour))) || !buffered.Flush()) {
            RaiseWin32(ERROR_WRITE_FAULT);
        }
        CommitOutput(file);
        if (m_pProgress != nullptr) {
            m_pProgress->percent = 100.0;
        }
    }
    TAVI_CATCH_WRAP(CEnvelopedData, kEncryptError, std::wstring())
}

void CEnvelopedData::Decrypt(EVP_PKEY* key, const CCertificate& recipient)
{
    TAVI_TRACE(L"CEnvelopedData::Decrypt()");
    TAVI_TRY
    {
        if (!m_bDecode) {
            Raise(150);
        }
        if (key == nullptr) {
            Raise(668);
        }
        if (m_strInput.empty()) {
            Raise(145);
        }
        LoadLegacyForReading();
        CMessageSource source(m_strInput);
        source.SetCancel(&m_stop);
        CMessageBio state;
        state.source = &source;
        ossl::BioPtr in = NewMessageBio(state);
        ossl::CmsPtr cms = ReadHeader(in.get(), m_stop);
        m_nMessageRecipients = static_cast<std::uint32_t>(sk_CMS_RecipientInfo_num(CMS_get0_RecipientInfos(cms.get())));
        Stage(128);
        ossl::X509Ptr x509 = X509Of(recipient);
        ossl::BioPtr content(BIO_new_cms_env_cont(in.get()));
        if (!content) {
            RaiseOpenSSL();
        }
        velmora::win::OutputFile file;
        OpenOutput(file, m_strOutput);
        BufferedFile buffered(file);
        CMessageBio sink;
        sink.writer = [&buffered](const char* data, std::size_t size) { return buffered.Write(data, size); };
        ossl::BioPtr out = NewMessageBio(sink);
        Stage(64);
        const int ok = CMS_decrypt(cms.get(), key, x509.get(), content.get(), out.get(), CMS_BINARY);
        if (m_stop.load() != 0) {
            ERR_clear_error();
            RaiseWin32(ERROR_CANCELLED); // the temporary output is removed: no partial plaintext
        }
        if (ok != 1 || state.Failed()) {
            RaiseOpenSSL();
        }
        if (!buffered.Flush()) {
            RaiseWin32(ERROR_WRITE_FAULT);
        }
        CommitOutput(file);
        if (m_pProgress != nullptr) {
            m_pProgress->percent = 100.0;
        }
    }
    TAVI_CATCH_WRAP(CEnvelopedData, kDecryptError, std::wstring())
}

bool CEnvelopedData::FindRecipient(CCertificate& certificate, const std::wstring& pin, const CProvInfos* providers,
                                   DWORD flags)
{
    TAVI_TRACE(L"CEnvelopedData::FindRecipient()");
    TAVI_TRY
    {
        if (!m_bDecode) {
            Raise(150);
        }
        if (m_strInput.empty()) {
            Raise(145);
        }
        LoadLegacyForReading();
        ::capi::LoadGostEngine(); // GOST recipients' keys
        CMessageSource source(m_strInput);
        source.SetCancel(&m_stop);
        CMessageBio state;
        state.source = &source;
        ossl::BioPtr in = NewMessageBio(state);
        ossl::CmsPtr cms = ReadHeader(in.get(), m_stop);
        STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms.get());
        const int count = sk_CMS_RecipientInfo_num(infos);
        m_nMessageRecipients = static_cast<std::uint32_t>(count);
        m_messageRecipients.clear();
        m_nChosenRecipient = -1;
        for (int i = 0; i < count; ++i) {
            m_messageRecipients.push_back(RecipientIdOf(sk_CMS_RecipientInfo_value(infos, i)));
        }

        CCertificateStore my;
        my.OpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0x18000, L"MY");
        std::vector<CCertificate> mine;
        CCertUtil::FindCertificateInStore(my.GetHandle(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_ANY,
                                          nullptr, mine);
        const bool silent = (flags & 0x40) != 0;
        auto isRecipient = [&infos](const CCertificate& c, int index) {
            CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, index);
            const PCCERT_CONTEXT context = c.GetCertContext(true);
            const unsigned char* p = context->pbCertEncoded;
            ossl::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
            const bool same = x509 && CMS_RecipientInfo_type(info) == CMS_RECIPINFO_TRANS &&
                              CMS_RecipientInfo_ktri_cert_cmp(info, x509.get()) == 0;
            ERR_clear_error(); // a store certificate OpenSSL cannot read is simply not the recipient
            return same;
        };
        auto algorithmPasses = [providers](const CCertificate& c) {
            if (providers == nullptr) {
                return true;
            }
            const char* oid = c.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
            return oid != nullptr && CProvInfos::FindIndexByAlgOid(oid, *providers) >= 0;
        };
        // The engine of the provider that the certificate's key-provider property names.
        auto engineFor = [this](const CCertificate& c, CKeyContainer* container) {
            CProvInfo named;
            c.GetProvInfoCertificateContextProperty(&named, container, 0);
            CProvInfos list;
            list.EnumProvInfos(PROVINFO_GENERAL, nullptr, named.m_strName.c_str(), false, 0);
            if (list.empty()) {
                const CProvInfos& known = GetKnownProvInfos();
                const auto it = known.FindByName(named.m_strName);
                if (it == known.end()) {
                    Raise(252);
                }
                list.push_back(*it);
            }
            return m_engineFactory ? m_engineFactory(list.front()) : CEngine::CreateEngine(list.front(), nullptr);
        };
        auto choose = [this](const CCertificate& c, int index, RCIPtr<CEngine> engine, std::shared_ptr<EVP_PKEY> key) {
            m_nChosenRecipient = index;
            m_recipientCertificate.Assign(c);
            m_engine = engine;
            m_pRecipientKey = std::move(key);
        };

        std::vector<std::pair<CCertificate, int>> candidates;
        for (int i = 0; i < count && m_nChosenRecipient < 0; ++i) {
            if (!certificate.IsEmpty() && isRecipient(certificate, i)) {
                if (!algorithmPasses(certificate)) {
                    continue; // the recipient is passed over, the store too
                }
                RunLogged(s_szTaviSourceFile, __LINE__, [&] {
                    CKeyContainer named;
                    RCIPtr<CEngine> engine = engineFor(certificate, &named);
                    Stage(2);
                    CKeyContainer opened;
                    engine->OpenContainer(opened, named.GetContainerName(), named.GetKeySpec(), &pin, silent, true);
                    Stage(128);
                    if (auto* capi = dynamic_cast<CEngineCAPI*>(engine.Get())) {
                        capi->TestKeyExchangeKey(nullptr, nullptr);
                    }
                    choose(certificate, i, engine, PrivateKeyOf(*engine, &pin, silent));
                });
                if (m_nChosenRecipient >= 0) {
                    break;
                }
            }
            for (const CCertificate& c : mine) {
                if (isRecipient(c, i) && algorithmPasses(c)) {
                    candidates.emplace_back(c, i);
                }
            }
        }
        bool skipGiven = !certificate.IsEmpty();
        for (const auto& entry : candidates) {
            const CCertificate& candidate = entry.first; // lambdas cannot capture bindings
            const int index = entry.second;
            if (m_nChosenRecipient >= 0) {
                break;
            }
            if (skipGiven && candidate.CompareCertificate(certificate, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) {
                skipGiven = false; // its key was tried already
                continue;
            }
            RunLogged(s_szTaviSourceFile, __LINE__, [&] {
                RCIPtr<CEngine> engine = engineFor(candidate, nullptr);
                Stage(2);
                DWORD keySpec = 0;
                engine->AcquireCertificatePrivateKey(candidate, flags, &keySpec);
                if (auto* capi = dynamic_cast<CEngineCAPI*>(engine.Get())) {
                    capi->TestKeyExchangeKey(nullptr, nullptr);
                }
                Stage(128);
                choose(candidate, index, engine, PrivateKeyOf(*engine, nullptr, silent));
                certificate.Assign(candidate);
            });
        }
        return m_nChosenRecipient >= 0;
    }
    TAVI_CATCH_WRAP(CEnvelopedData, 160, std::wstring())
}

void CEnvelopedData::Decrypt()
{
    TAVI_TRY
    {
        if (!m_bDecode) {
            Raise(150);
        }
        if (m_nChosenRecipient < 0) {
            Raise(449);
        }
        if (m_engine.IsNull() || !m_pRecipientKey) {
            Raise(668);
        }
    }
    TAVI_CATCH_WRAP(CEnvelopedData, kDecryptError, std::wstring())
    Decrypt(m_pRecipientKey.get(), m_recipientCertificate);
}

void TestExchangeKey(CProvider& provider)
{
    if (provider.GetHandle() == 0) {
        Raise(150);
    }
    try {
        CKey key;
        provider.GetUserKey(AT_KEYEXCHANGE, key);
        ProveExchangeKey(provider);
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        throw;
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
        throw;
    }
}

} // namespace Tavi::Crypto
