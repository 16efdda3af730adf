// PKCS #12 import and export through OpenSSL. Imported private keys go to a new key container of
// the provider whose key type they have (prov_internal.h); the certificate they belong to gets
// CERT_KEY_PROV_INFO_PROP_ID naming it.
#include "platform/capi/dpapi.h"
#include "platform/capi/prov_internal.h"
#include "platform/capi/store_internal.h"

#include "platform/win/lasterror.h"
#include "platform/win/platform_log.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <optional>

using namespace capi::store;
namespace prov = velmora::capi::prov;

namespace {

constexpr int kIterations = 2048;

struct P12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

BOOL Fail(DWORD code)
{
    ERR_clear_error();
    SetLastError(code);
    return FALSE;
}

std::vector<BYTE> FriendlyName(const char* utf8)
{
    return velmora::win::WideToUtf16LeBytes(velmora::win::Utf8ToWide(utf8), true);
}

// The provider of our own whose key type the key has; null when none takes it.
const prov::ProviderDef* ProviderFor(EVP_PKEY* key)
{
    size_t count = 0;
    const velmora::capi::OwnProviderInfo* own = velmora::capi::OwnProviders(&count);
    for (size_t i = 0; i < count; ++i) {
        const prov::ProviderDef* def = prov::FindProviderByType(own[i].type);
        if (def != nullptr && def->keyNid == EVP_PKEY_get_base_id(key)) {
            return def;
        }
    }
    return nullptr;
}

// Writes the key into a new container; the serialized key-provider info naming it.
bool PersistKey(EVP_PKEY* key, DWORD flags, std::vector<BYTE>& provInfo)
{
    const prov::ProviderDef* def = ProviderFor(key);
    if (def == nullptr) {
        velmora::win::LogWarning("capi", "A PKCS #12 key of a type no provider keeps was not imported");
        return true;
    }
    BYTE random[16];
    if (RAND_bytes(random, sizeof(random)) != 1) {
        SetLastError(NTE_FAIL);
        return false;
    }
    std::wstring container = L"pfx-";
    for (BYTE b : random) {
        const wchar_t* digits = L"0123456789abcdef";
        container += digits[b >> 4];
        container += digits[b & 15];
    }
    const bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    std::filesystem::path folder;
    DWORD error = prov::ContainerFolder(machine, def->info.type, container, folder);
    if (error == ERROR_SUCCESS) {
        error = prov::CreateContainer(folder);
    }
    const DWORD spec = AT_KEYEXCHANGE;
    if (error == ERROR_SUCCESS) {
        error = prov::WritePair(folder, spec, key, nullptr, (flags & CRYPT_EXPORTABLE) != 0);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    std::wstring provider = def->info.name;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = container.data();
    info.pwszProvName = provider.data();
    info.dwProvType = def->info.type;
    info.dwFlags = machine ? CRYPT_MACHINE_KEYSET : 0;
    info.dwKeySpec = spec;
    return capi::SerializeKeyProvInfo(info, provInfo);
}

std::optional<std::string> Utf8Password(LPCWSTR password)
{
    if (password == nullptr) {
        return std::nullopt;
    }
    return velmora::win::WideToUtf8(password);
}

// The private key of a certificate bound to one of our containers, when it may leave it.
DWORD ExportableKey(PCCERT_CONTEXT cert, EVP_PKEY*& out)
{
    out = nullptr;
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return ERROR_SUCCESS;
    }
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        return ERROR_SUCCESS;
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    if (info->pwszContainerName == nullptr) {
        return ERROR_SUCCESS;
    }
    std::filesystem::path folder;
    DWORD error = prov::ContainerFolder((info->dwFlags & CRYPT_MACHINE_KEYSET) != 0, info->dwProvType,
                                        info->pwszContainerName, folder);
    prov::StoredPair pair;
    if (error == ERROR_SUCCESS) {
        error = prov::ReadPair(folder, info->dwKeySpec, pair);
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (!pair.exportable) {
        return velmora::capi::NTE_BAD_KEY_STATE;
    }
    prov::PKeyPtr key;
    error = prov::ReadPrivate(folder, info->dwKeySpec, nullptr, key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    EVP_PKEY_up_ref(key.get());
    out = key.get();
    return ERROR_SUCCESS;
}

} // namespace

BOOL PFXIsPFXBlob(const CRYPT_DATA_BLOB* pPFX)
{
    if (pPFX == nullptr || pPFX->pbData == nullptr) {
        return FALSE;
    }
    const unsigned char* p = pPFX->pbData;
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pPFX->cbData)));
    ERR_clear_error();
    return p12 ? TRUE : FALSE;
}

HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags)
{
    if (pPFX == nullptr || pPFX->pbData == nullptr || pPFX->cbData == 0) {
        Fail(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const unsigned char* p = pPFX->pbData;
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pPFX->cbData)));
    if (!p12) {
        Fail(ERROR_INVALID_DATA);
        return nullptr;
    }
    // No password or an empty one: CryptoAPI tries both the absent and the empty password.
    const std::optional<std::string> given = Utf8Password(szPassword);
    std::vector<std::optional<std::string>> tries;
    if (!given || given->empty()) {
        tries = {std::string(), std::nullopt};
    } else {
        tries = {given};
    }
    const char* password = nullptr;
    bool verified = false;
    for (const auto& attempt : tries) {
        const char* text = attempt ? attempt->c_str() : nullptr;
        if (!PKCS12_mac_present(p12.get()) || PKCS12_verify_mac(p12.get(), text, -1) == 1) {
            password = text;
            verified = true;
            break;
        }
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* others = nullptr;
    if (!verified || PKCS12_parse(p12.get(), password, &rawKey, &rawCert, &others) != 1) {
        Fail(ERROR_INVALID_PASSWORD);
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(rawKey);
    std::unique_ptr<X509, X509Free> cert(rawCert);
    std::vector<std::unique_ptr<X509, X509Free>> chain;
    for (int i = 0; others != nullptr && i < sk_X509_num(others); ++i) {
        chain.emplace_back(sk_X509_value(others, i));
    }
    sk_X509_free(others);

    auto store = std::make_shared<ItemStore>();
    RegisterHidden(store);
    auto add = [&](X509* x, bool withKey) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(x, &der);
        if (length <= 0) {
            return Fail(ERROR_INVALID_DATA) != FALSE;
        }
        Properties properties;
        if (const char* alias = reinterpret_cast<const char*>(X509_alias_get0(x, nullptr))) {
            properties[CERT_FRIENDLY_NAME_PROP_ID] = FriendlyName(alias);
        }
        bool ok = true;
        if (withKey && (dwFlags & PKCS12_NO_PERSIST_KEY) == 0) {
            std::vector<BYTE> provInfo;
            ok = PersistKey(key.get(), dwFlags, provInfo);
            if (ok && !provInfo.empty()) {
                properties[CERT_KEY_PROV_INFO_PROP_ID] = std::move(provInfo);
            }
        }
        ok = ok && store->Load(kCert, der, static_cast<DWORD>(length), properties);
        OPENSSL_free(der);
        return ok;
    };
    if (cert && !add(cert.get(), key != nullptr)) {
        return nullptr;
    }
    for (const auto& x : chain) {
        if (!add(x.get(), false)) {
            return nullptr;
        }
    }
    ERR_clear_error();
    return Register(store);
}

BOOL PFXExportCertStore(HCERTSTORE hStore, CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags)
{
    StorePtr store = Lookup(hStore);
    if (!store || pPFX == nullptr) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    const std::string password = szPassword != nullptr ? velmora::win::WideToUtf8(szPassword) : std::string();
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    auto cleanup = [&] {
        sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
        sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
        sk_PKCS7_pop_free(safes, PKCS7_free);
    };
    const void* context = nullptr;
    while ((context = [&] {
                const void* next = store->Next(kCert, context);
                FreeContext(kCert, context);
                return next;
            }()) != nullptr) {
        auto* cert = static_cast<PCCERT_CONTEXT>(context);
        const unsigned char* p = cert->pbCertEncoded;
        std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded)));
        PKCS12_SAFEBAG* bag = x509 ? PKCS12_add_cert(&certBags, x509.get()) : nullptr;
        if (bag == nullptr) {
            FreeContext(kCert, context);
            cleanup();
            return Fail(ERROR_INVALID_DATA);
        }
        DWORD size = 0;
        if (CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) && size >= 2) {
            std::vector<BYTE> name(size);
            CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &size);
            const std::string alias =
                velmora::win::WideToUtf8(velmora::win::Utf16LeBytesToWide(name.data(), size).c_str());
            if (!alias.empty()) {
                PKCS12_add_friendlyname_utf8(bag, alias.c_str(), -1);
            }
        }
        if ((dwFlags & EXPORT_PRIVATE_KEYS) != 0) {
            EVP_PKEY* key = nullptr;
            const DWORD error = ExportableKey(cert, key);
            if (error != ERROR_SUCCESS && (dwFlags & REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY) != 0) {
                FreeContext(kCert, context);
                cleanup();
                return Fail(error);
            }
            if (key != nullptr) {
                unsigned char id[SHA_DIGEST_LENGTH];
                SHA1(cert->pbCertEncoded, cert->cbCertEncoded, id);
                PKCS12_add_localkeyid(bag, id, sizeof(id));
                PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keyBags, key, 0, kIterations, NID_aes_256_cbc, password.c_str());
                EVP_PKEY_free(key);
                if (keyBag == nullptr) {
                    FreeContext(kCert, context);
                    cleanup();
                    return Fail(NTE_FAIL);
                }
                PKCS12_add_localkeyid(keyBag, id, sizeof(id));
            } else if ((dwFlags & REPORT_NO_PRIVATE_KEY) != 0) {
                FreeContext(kCert, context);
                cleanup();
                return Fail(static_cast<DWORD>(NTE_NO_KEY));
            }
        }
    }
    if ((certBags != nullptr && !PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, kIterations, password.c_str())) ||
        (keyBags != nullptr && !PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr))) {
        cleanup();
        return Fail(NTE_FAIL);
    }
    if (safes == nullptr) {
        safes = sk_PKCS7_new_null();
    }
    std::unique_ptr<PKCS12, P12Free> p12(PKCS12_add_safes(safes, 0));
    if (!p12 || PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, kIterations, EVP_sha256()) != 1) {
        cleanup();
        return Fail(NTE_FAIL);
    }
    cleanup();
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) {
        return Fail(NTE_FAIL);
    }
    BOOL ok = TRUE;
    if (pPFX->pbData == nullptr) {
        pPFX->cbData = static_cast<DWORD>(length);
    } else if (pPFX->cbData < static_cast<DWORD>(length)) {
        pPFX->cbData = static_cast<DWORD>(length);
        ok = Fail(ERROR_MORE_DATA);
    } else {
        std::memcpy(pPFX->pbData, der, static_cast<size_t>(length));
        pPFX->cbData = static_cast<DWORD>(length);
    }
    OPENSSL_free(der);
    ERR_clear_error();
    return ok;
}
