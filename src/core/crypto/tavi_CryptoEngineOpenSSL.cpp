#include "core/crypto/tavi_CryptoEngineOpenSSL.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/dpapi.h"
#include "platform/win/locations.h"
#include "platform/win/output_file.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

TAVI_SOURCE_FILE("src/crypto/tavi_CryptoEngineOpenSSL")

namespace Tavi::Crypto {

namespace {
constexpr int kBadName = 160; // ERROR_BAD_ARGUMENTS, kind 2
constexpr int kBadAttribute = 444;
constexpr int kSignRequestFailed = 621;
constexpr int kSelfSignedFailed = 623;
constexpr int kHasKeyFailed = 616;
constexpr int kGenerateFailed = 617;
constexpr int kOpenFailed = 618;
constexpr int kSetCertificateFailed = 619;
constexpr int kEnumFailed = 620;
constexpr int kDeleteFailed = 663;
constexpr int kGetCertificateFailed = 664;
constexpr int kExportFailed = 665;
constexpr const char* kKeyFile = "rsa.key";
constexpr const char* kCertificateFile = "rsa.cer";

[[noreturn]] void ThrowOpenSsl(int line)
{
    const unsigned long code = ERR_get_error();
    char text[256] = "OpenSSL error";
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof(text));
    }
    ERR_clear_error();
    throw CExceptionImplEx<CEngineOpenSSL>(s_szTaviSourceFile, line, CErrorIdSpec(ToWide(std::string(text)), 4));
}

// The folder of a container: one plain component inside the key folder, or 160.
std::filesystem::path ContainerFolder(const wchar_t* name)
{
    const std::wstring text = name != nullptr ? name : L"";
    if (text.empty() || text == L"." || text == L".." || text.find_first_of(L"/\\") != std::wstring::npos) {
        TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(kBadName, 2));
    }
    const std::filesystem::path base = CEngineOpenSSL::KeyFolder();
    const std::filesystem::path folder = base / ToAnsi(text);
    if (folder.parent_path() != base) {
        TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(kBadName, 2));
    }
    return folder;
}

// Writes a 0600 file through the output-file writer (the new file keeps the mode it was made with).
void WritePrivate(const std::filesystem::path& path, const unsigned char* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    velmora::win::OutputFile out;
    int error = out.Open(path);
    if (error == 0) {
        error = out.Write(data, size);
    }
    if (error == 0) {
        error = out.Commit();
    }
    if (error != 0) {
        TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(error, 1));
    }
}

CBlob ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(ERROR_FILE_NOT_FOUND, 2));
    }
    CBlob data;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return data;
}
} // namespace

namespace {

// OpenSSL values owned for the length of one operation.
template <typename T, void (*Free)(T*)>
struct Owned {
    T* p;
    explicit Owned(T* value) : p(value) {}
    ~Owned() { Free(p); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};
void FreeExtensions(STACK_OF(X509_EXTENSION) * list) { sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free); }

X509_NAME* NameOf(const CCertName& name)
{
    const CBlob der = name.Encode();
    const unsigned char* p = der.GetData();
    X509_NAME* result = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.GetSize()));
    if (result == nullptr) {
        ThrowOpenSsl(__LINE__);
    }
    return result;
}

STACK_OF(X509_EXTENSION) * ExtensionsOf(const CBlob& der)
{
    const unsigned char* p = der.GetData();
    STACK_OF(X509_EXTENSION)* list = d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(der.GetSize()));
    if (list == nullptr) {
        ThrowOpenSsl(__LINE__);
    }
    return list;
}

const EVP_MD* DefaultDigest(EVP_PKEY* key)
{
    int nid = NID_undef;
    if (EVP_PKEY_get_default_digest_nid(key, &nid) <= 0 || nid == NID_undef) {
        return EVP_sha256();
    }
    return EVP_get_digestbynid(nid);
}

CBlob DerOf(int length, unsigned char* der)
{
    if (length <= 0) {
        ThrowOpenSsl(__LINE__);
    }
    CBlob out;
    out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

} // namespace

CBlob CEngineOpenSSLBase::SignCertificateRequest(const CCertificateRequestInfo& request, const CKeyContainer& container,
                                                 const std::wstring* pin, bool silent)
{
    TAVI_TRY
    {
        CCertificateRequestInfo description(request);
        const std::shared_ptr<EVP_PKEY> key = GetPrivateKey(container, pin, silent);
        Owned<X509_REQ, X509_REQ_free> req(X509_REQ_new());
        Owned<X509_NAME, X509_NAME_free> subject(NameOf(description.GetSubject()));
        if (req.p == nullptr || X509_REQ_set_version(req.p, description.GetVersion()) != 1 ||
            X509_REQ_set_subject_name(req.p, subject.p) != 1) {
            ThrowOpenSsl(__LINE__);
        }
        for (const CCryptAttribute& attribute : description.GetAttributes()) {
            if (attribute.GetObjId() != "1.3.6.1.4.1.311.2.1.14") {
                TAVI_THROW(CEngineOpenSSLBase, CErrorIdSpec(kBadAttribute, 0));
            }
            for (const CCryptBlob& value : attribute) {
                Owned<STACK_OF(X509_EXTENSION), FreeExtensions> extensions(ExtensionsOf(value.GetBlob()));
                if (X509_REQ_add_extensions(req.p, extensions.p) != 1) {
                    ThrowOpenSsl(__LINE__);
                }
            }
        }
        if (X509_REQ_set_pubkey(req.p, key.get()) != 1 || X509_REQ_sign(req.p, key.get(), DefaultDigest(key.get())) <= 0) {
            ThrowOpenSsl(__LINE__);
        }
        unsigned char* der = nullptr;
        const int length = i2d_X509_REQ(req.p, &der);
        return DerOf(length, der);
    }
    TAVI_CATCH_WRAP(CEngineOpenSSLBase, kSignRequestFailed, std::wstring())
}

CBlob CEngineOpenSSLBase::CreateSelfSignedCertificate(const CCertificateInfo& certificate, DWORD extensionFlags,
                                                      const CKeyContainer& container, const std::wstring* pin,
                                                      bool silent)
{
    TAVI_TRY
    {
        CCertificateInfo description(certificate);
        const std::shared_ptr<EVP_PKEY> key = GetPrivateKey(container, pin, silent);
        if (description.GetSubjectPublicKeyInfo().IsEmpty()) {
            unsigned char* der = nullptr;
            const int length = i2d_PUBKEY(key.get(), &der);
            CSubjectPublicKeyInfo info;
            info.Decode(DerOf(length, der));
            description.SetSubjectPublicKeyInfo(info);
        }
        Owned<X509, X509_free> cert(X509_new());
        Owned<X509_NAME, X509_NAME_free> issuer(NameOf(description.GetIssuer()));
        Owned<X509_NAME, X509_NAME_free> subject(NameOf(description.GetSubject()));
        bool ok = cert.p != nullptr && X509_set_version(cert.p, description.GetCertInfoVersion()) == 1 &&
                  X509_set_issuer_name(cert.p, issuer.p) == 1 && X509_set_subject_name(cert.p, subject.p) == 1 &&
                  ASN1_TIME_set(X509_getm_notBefore(cert.p), description.GetNotBefore().GetTimeT()) != nullptr &&
                  ASN1_TIME_set(X509_getm_notAfter(cert.p), description.GetNotAfter().GetTimeT()) != nullptr;
        CCertExtensions extensions(description.GetExtensions());
        const CCertExtensions standard = GetStandardExtensions(description, extensionFlags);
        extensions.insert(extensions.end(), standard.begin(), standard.end());
        if (ok && !extensions.empty()) {
            Owned<STACK_OF(X509_EXTENSION), FreeExtensions> list(ExtensionsOf(extensions.Encode()));
            for (int i = 0; ok && i < sk_X509_EXTENSION_num(list.p); ++i) {
                ok = X509_add_ext(cert.p, sk_X509_EXTENSION_value(list.p, i), -1) == 1;
            }
        }
        unsigned char serial[8];
        ok = ok && RAND_bytes(serial, sizeof(serial)) == 1;
        serial[0] &= 0x7F;
        Owned<BIGNUM, BN_free> number(BN_bin2bn(serial, sizeof(serial), nullptr));
        ok = ok && number.p != nullptr && BN_to_ASN1_INTEGER(number.p, X509_get_serialNumber(cert.p)) != nullptr &&
             X509_set_pubkey(cert.p, key.get()) == 1 && X509_sign(cert.p, key.get(), DefaultDigest(key.get())) > 0;
        if (!ok) {
            ThrowOpenSsl(__LINE__);
        }
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert.p, &der);
        return DerOf(length, der);
    }
    TAVI_CATCH_WRAP(CEngineOpenSSLBase, kSelfSignedFailed, std::wstring())
}

void CEngineOpenSSL::AcquireCertificatePrivateKey(const CCertificate& certificate, DWORD flags, DWORD* keySpec)
{
    CKeyContainer container;
    certificate.GetProvInfoCertificateContextProperty(nullptr, &container, 0);
    OpenContainer(m_Container, container.GetContainerName(), container.GetKeySpec(), nullptr, (flags & 0x40) != 0,
                  true);
    if (keySpec != nullptr) {
        *keySpec = container.GetKeySpec();
    }
}

CEngineOpenSSLBase::CEngineOpenSSLBase() : CEngine(CProvInfo()) {}

CEngineOpenSSLBase::~CEngineOpenSSLBase() = default;

namespace {
X509* X509Of(const CCertificate& certificate)
{
    PCCERT_CONTEXT context = certificate.GetCertContext(true);
    const unsigned char* p = context->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded));
    if (x509 == nullptr) {
        ThrowOpenSsl(__LINE__);
    }
    return x509;
}
} // namespace

CBlob CEngineOpenSSLBase::EncryptMessage(const std::vector<CCertificate>& recipients, const char* cipherOid,
                                         const CBlob& content)
{
    ::capi::LoadGostEngine();
    const int nid = cipherOid != nullptr ? OBJ_txt2nid(cipherOid) : NID_undef;
    const EVP_CIPHER* cipher = nid != NID_undef ? EVP_get_cipherbyname(OBJ_nid2sn(nid)) : nullptr;
    if (cipher == nullptr) {
        ThrowOpenSsl(__LINE__);
    }
    // As the message layer does: an envelope opened for the cipher, its recipients, then the content.
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_encrypt(nullptr, nullptr, cipher, CMS_BINARY | CMS_PARTIAL));
    if (cms.p == nullptr) {
        ThrowOpenSsl(__LINE__);
    }
    for (const CCertificate& recipient : recipients) {
        Owned<X509, X509_free> x509(X509Of(recipient));
        // CMS_KEY_PARAM makes the recipient's key context now: the gost engine sets its key
        // transport parameters through it and refuses a GOST recipient without one.
        if (CMS_add1_recipient_cert(cms.p, x509.p, CMS_KEY_PARAM) == nullptr) {
            ThrowOpenSsl(__LINE__);
        }
    }
    Owned<BIO, BIO_free_all> in(BIO_new_mem_buf(content.GetData(), static_cast<int>(content.GetSize())));
    if (CMS_final(cms.p, in.p, nullptr, CMS_BINARY) != 1) {
        ThrowOpenSsl(__LINE__);
    }
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.p, &der);
    return DerOf(length, der);
}

void CEngineOpenSSLBase::DecryptMessage(CBlob& output, const CBlob& message, const CCertificate& recipient)
{
    if (!m_pKey) {
        TAVI_THROW(CEngineOpenSSLBase, CErrorIdSpec(32000, 0));
    }
    ::capi::LoadGostEngine();
    const unsigned char* p = message.GetData();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.GetSize())));
    Owned<X509, X509_free> certificate(X509Of(recipient));
    Owned<BIO, BIO_free_all> out(BIO_new(BIO_s_mem()));
    if (cms.p == nullptr || CMS_decrypt(cms.p, m_pKey.get(), certificate.p, nullptr, out.p, CMS_BINARY) != 1) {
        ThrowOpenSsl(__LINE__);
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.p, &data);
    output.assign(data, data + length);
}

void CEngineOpenSSLBase::SetKey(const CKeyContainer& container, std::shared_ptr<EVP_PKEY> key)
{
    m_Container = container;
    m_pKey = std::move(key);
}

CEngineOpenSSL::CEngineOpenSSL() = default;

CEngineOpenSSL::~CEngineOpenSSL() = default;

std::filesystem::path CEngineOpenSSL::KeyFolder() { return velmora::win::UserDataDir() / "openssl-keys"; }

size_t CEngineOpenSSL::EnumContainers(std::vector<CKeyContainer>& containers, bool, bool append)
{
    TAVI_TRY
    {
        if (!append) {
            containers.clear();
        }
        size_t count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(KeyFolder(), ec)) {
            std::error_code typeError;
            if (entry.symlink_status(typeError).type() == std::filesystem::file_type::directory) {
                containers.emplace_back(ToWide(entry.path().filename().string()).c_str(), nullptr, 0);
                ++count;
            }
        }
        return count;
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kEnumFailed, std::wstring())
}

bool CEngineOpenSSL::HasKey(const wchar_t* name, DWORD, bool, bool throwOnError)
{
    TAVI_TRY
    {
        if (name == nullptr) {
            TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(kBadName, 2));
        }
        std::vector<CKeyContainer> containers;
        EnumContainers(containers, false, false);
        for (const CKeyContainer& container : containers) {
            if (container.m_strContainerName == name) {
                return true;
            }
        }
        if (throwOnError) {
            TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(static_cast<int>(0x8009000D), 2));
        }
        return false;
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kHasKeyFailed, std::wstring())
}

void CEngineOpenSSL::GenerateKeyPair(CKeyContainer& result, const wchar_t* name, DWORD keySpec,
                                     const std::wstring* pin, DWORD length, bool, BYTE, bool silent, bool attach)
{
    TAVI_TRY
    {
        const std::filesystem::path folder = ContainerFolder(name);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_RSA_gen(length == 0 ? kDefaultKeyLength : length), EVP_PKEY_free);
        if (!key) {
            ThrowOpenSsl(__LINE__);
        }
        velmora::win::EnsureDirectory(folder, 0700);
        BIO* bio = BIO_new(BIO_s_mem());
        if (bio == nullptr || PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            BIO_free(bio);
            ThrowOpenSsl(__LINE__);
        }
        char* pem = nullptr;
        const long pemLength = BIO_get_mem_data(bio, &pem);
        std::vector<BYTE> sealed;
        const DWORD error = velmora::capi::ProtectData(pem, static_cast<size_t>(pemLength), "rsa.key", nullptr, 0, sealed);
        OPENSSL_cleanse(pem, static_cast<size_t>(pemLength));
        BIO_free(bio);
        if (error != 0) {
            TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(static_cast<int>(error), 2));
        }
        WritePrivate(folder / kKeyFile, sealed.data(), sealed.size());
        OpenContainer(result, name, keySpec, pin, silent, attach);
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kGenerateFailed, std::wstring())
}

std::shared_ptr<EVP_PKEY> CEngineOpenSSL::GetPrivateKey(const CKeyContainer& container, const std::wstring*, bool)
{
    if (container == m_Container && m_pKey) {
        return m_pKey;
    }
    const CBlob stored = ReadAll(ContainerFolder(container.GetContainerName()) / kKeyFile);
    std::vector<BYTE> pem;
    if (velmora::capi::UnprotectData(stored.GetData(), stored.GetSize(), nullptr, 0, pem) != 0) {
        pem.assign(stored.begin(), stored.end()); // a key file written in the clear by an older version
    }
    ::capi::LoadGostEngine(); // a GOST key placed in a container needs the engine to be read
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    velmora::capi::WipeBytes(pem);
    if (key == nullptr) {
        ThrowOpenSsl(__LINE__);
    }
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void CEngineOpenSSL::OpenContainer(CKeyContainer& result, const wchar_t* name, DWORD, const std::wstring* pin,
                                   bool silent, bool attach)
{
    TAVI_TRY
    {
        if (name == nullptr) {
            TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(kBadName, 2));
        }
        const CKeyContainer container(name, nullptr, 0);
        std::shared_ptr<EVP_PKEY> key = GetPrivateKey(container, pin, silent);
        result = container;
        if (attach) {
            SetKey(result, key);
        }
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kOpenFailed, std::wstring())
}

void CEngineOpenSSL::DeleteContainer(const wchar_t* name, DWORD, const std::wstring*, bool)
{
    TAVI_TRY
    {
        const std::filesystem::path folder = ContainerFolder(name);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            std::error_code typeError;
            if (entry.symlink_status(typeError).type() == std::filesystem::file_type::regular) {
                CUtils::WipeFile(ToWide(entry.path().string()), nullptr, true, 1, nullptr);
            } else {
                std::filesystem::remove(entry.path(), typeError); // links are removed, never followed
            }
        }
        std::filesystem::remove(folder, ec);
        if (ec) {
            TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(ec.value(), 1));
        }
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kDeleteFailed, std::wstring())
}

void CEngineOpenSSL::ExportPublicKeyInfo(CSubjectPublicKeyInfo& info, const CKeyContainer& container, bool silent)
{
    TAVI_TRY
    {
        const std::shared_ptr<EVP_PKEY> key = GetPrivateKey(container, nullptr, silent);
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key.get(), &der);
        if (length <= 0) {
            ThrowOpenSsl(__LINE__);
        }
        CBlob blob;
        blob.assign(der, der + length);
        OPENSSL_free(der);
        info.Decode(blob);
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kExportFailed, std::wstring())
}

bool CEngineOpenSSL::GetContainerCertificate(CBlob& certificate, const CKeyContainer& container, bool)
{
    TAVI_TRY
    {
        const std::filesystem::path path = ContainerFolder(container.GetContainerName()) / kCertificateFile;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            return false;
        }
        certificate = ReadAll(path);
        return true;
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kGetCertificateFailed, std::wstring())
}

void CEngineOpenSSL::SetContainerCertificate(const CKeyContainer& container, const CBlob& certificate, bool)
{
    TAVI_TRY
    {
        const std::filesystem::path folder = ContainerFolder(container.GetContainerName());
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            TAVI_THROW(CEngineOpenSSL, CErrorIdSpec(ERROR_PATH_NOT_FOUND, 2));
        }
        WritePrivate(folder / kCertificateFile, certificate.GetData(), certificate.GetSize());
    }
    TAVI_CATCH_WRAP(CEngineOpenSSL, kSetCertificateFailed, std::wstring())
}

} // namespace Tavi::Crypto
