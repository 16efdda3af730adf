// CertComparePublicKeyInfo and CertGetPublicKeyLength over OpenSSL. This is the one translation
// unit that loads the gost engine (ENGINE calls are deprecated in OpenSSL 3 and stay here).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "platform/capi/cert_pubkey.h"

#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr DWORD kNteBadKey = 0x80090003u;
constexpr DWORD kNteBadAlgId = 0x80090008u;

// The DER of a SubjectPublicKeyInfo; false (last error set by the encoder) when it does not encode.
bool EncodeSpki(DWORD encodingType, const CERT_PUBLIC_KEY_INFO* info, std::vector<BYTE>& der)
{
    DWORD size = 0;
    if (!CryptEncodeObjectEx(encodingType, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr, &size)) {
        return false;
    }
    der.resize(size);
    if (!CryptEncodeObjectEx(encodingType, X509_PUBLIC_KEY_INFO, info, 0, nullptr, der.data(), &size)) {
        return false;
    }
    der.resize(size);
    return true;
}

struct KnownKeySize {
    const char* oid;
    DWORD bits;
};

// Key sizes fixed by the key algorithm, for keys OpenSSL cannot decode here.
constexpr KnownKeySize kKnownKeySizes[] = {
    {"1.2.643.2.2.19", 256},     // GOST R 34.10-2001
    {"1.2.643.7.1.1.1.1", 256},  // GOST R 34.10-2012 256
    {"1.2.643.7.1.1.1.2", 512},  // GOST R 34.10-2012 512
    {"1.3.101.110", 253},        // X25519
    {"1.3.101.111", 448},        // X448
    {"1.3.101.112", 256},        // Ed25519
    {"1.3.101.113", 456},        // Ed448
};

} // namespace

bool capi::LoadGostEngine()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        ENGINE_load_builtin_engines();
        ENGINE* engine = ENGINE_by_id("gost");
        if (engine == nullptr) {
            ERR_clear_error();
            return;
        }
        if (ENGINE_init(engine) == 1) {
            // The default for the algorithms it implements (GOST only), so that EVP finds them by
            // name and nid; the functional reference from ENGINE_init keeps the engine loaded for
            // the life of the process.
            loaded = ENGINE_set_default(engine, ENGINE_METHOD_ALL) == 1;
        }
        ENGINE_free(engine);
        ERR_clear_error();
    });
    return loaded;
}

BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, const CERT_PUBLIC_KEY_INFO* pPublicKey1,
                              const CERT_PUBLIC_KEY_INFO* pPublicKey2)
{
    if (pPublicKey1 == nullptr || pPublicKey2 == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> first;
    std::vector<BYTE> second;
    if (!EncodeSpki(dwCertEncodingType, pPublicKey1, first) || !EncodeSpki(dwCertEncodingType, pPublicKey2, second)) {
        return FALSE;
    }
    return first == second ? TRUE : FALSE;
}

DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType, const CERT_PUBLIC_KEY_INFO* pPublicKey)
{
    if (pPublicKey == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<BYTE> der;
    if (!EncodeSpki(dwCertEncodingType, pPublicKey, der)) {
        return 0;
    }
    const char* oid = pPublicKey->Algorithm.pszObjId == nullptr ? "" : pPublicKey->Algorithm.pszObjId;
    if (std::strncmp(oid, "1.2.643.", 8) == 0) {
        capi::LoadGostEngine(); // without it GOST keys fall back to the size their algorithm fixes
    }
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    const bool decoded = key != nullptr;
    if (decoded) {
        const int bits = EVP_PKEY_get_bits(key);
        EVP_PKEY_free(key);
        if (bits > 0) {
            return static_cast<DWORD>(bits);
        }
    }
    ERR_clear_error();
    for (const KnownKeySize& known : kKnownKeySizes) {
        if (std::strcmp(known.oid, oid) == 0) {
            return known.bits;
        }
    }
    SetLastError(decoded ? kNteBadKey : kNteBadAlgId);
    return 0;
}
