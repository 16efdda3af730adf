// GOST key blobs of our providers: the public key blob of a GOST pair, the agreement key that a
// peer's public key blob gives with the container's exchange pair, and GOST 28147-89 session keys
// wrapped under that agreement (VKO with an 8-byte UKM, then the CryptoPro key wrap), which the
// gost engine computes as its key transport with a static sender key.
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/prov_internal.h"

#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

namespace velmora::capi::prov {

namespace {

constexpr DWORD kGostPublicMagic = 0x3147414D; // "MAG1"
constexpr DWORD kGostSimpleMagic = 0x374A51FD;
constexpr size_t kUkm = 8;
constexpr size_t kWrapped = 32;
constexpr size_t kMac = 4;

struct PubKeyParam {
    DWORD magic;
    DWORD bitLen;
};

// A DER header: tag and definite length; false when it does not fit in the data.
bool ReadHeader(const BYTE*& p, const BYTE* end, BYTE tag, size_t& length)
{
    if (end - p < 2 || p[0] != tag) {
        return false;
    }
    size_t n = p[1];
    p += 2;
    if (n & 0x80) {
        const size_t count = n & 0x7f;
        if (count == 0 || count > 2 || static_cast<size_t>(end - p) < count) {
            return false;
        }
        n = 0;
        for (size_t i = 0; i < count; ++i) {
            n = (n << 8) | *p++;
        }
    }
    length = n;
    return static_cast<size_t>(end - p) >= n;
}

void AppendDer(std::vector<BYTE>& out, BYTE tag, const std::vector<BYTE>& content)
{
    out.push_back(tag);
    if (content.size() < 0x80) {
        out.push_back(static_cast<BYTE>(content.size()));
    } else {
        out.push_back(0x81);
        out.push_back(static_cast<BYTE>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
}

int KeyNidOf(ALG_ID alg)
{
    switch (alg) {
    case CALG_GR3410EL:
    case CALG_DH_EL_SF:
        return NID_id_GostR3410_2001;
    case CALG_GR3410_12_256:
    case CALG_DH_GR3410_12_256_SF:
        return NID_id_GostR3410_2012_256;
    case CALG_GR3410_12_512:
    case CALG_DH_GR3410_12_512_SF:
        return NID_id_GostR3410_2012_512;
    default:
        return NID_undef;
    }
}

} // namespace

bool IsGostKey(const EVP_PKEY* key)
{
    return key != nullptr && KeyNidOf(KeyAlgOf(nullptr, key, AT_KEYEXCHANGE)) != NID_undef;
}

DWORD ExportGostPublic(const Key& key, std::vector<BYTE>& out)
{
    X509_PUBKEY* spki = nullptr;
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* encoded = nullptr;
    int encodedLength = 0;
    X509_ALGOR* params = nullptr;
    const bool ok = X509_PUBKEY_set(&spki, key.pub.get()) == 1 &&
                    X509_PUBKEY_get0_param(nullptr, &encoded, &encodedLength, &params, spki) == 1;
    int type = 0;
    const void* value = nullptr;
    if (ok) {
        X509_ALGOR_get0(&algorithm, &type, &value, params);
    }
    const unsigned char* p = encoded;
    ASN1_OCTET_STRING* point = ok ? d2i_ASN1_OCTET_STRING(nullptr, &p, encodedLength) : nullptr;
    DWORD error = ERROR_SUCCESS;
    if (!ok || type != V_ASN1_SEQUENCE || point == nullptr) {
        error = NTE_BAD_KEY;
    } else {
        const auto* sequence = static_cast<const ASN1_STRING*>(value);
        AppendPod(out, BLOBHEADER{PUBLICKEYBLOB, kGostBlobVersion, 0, key.alg});
        AppendPod(out, PubKeyParam{kGostPublicMagic, static_cast<DWORD>(ASN1_STRING_length(point) * 8)});
        // A SEQUENCE in an ASN1_TYPE holds its whole encoding.
        out.insert(out.end(), ASN1_STRING_get0_data(sequence), ASN1_STRING_get0_data(sequence) + ASN1_STRING_length(sequence));
        out.insert(out.end(), ASN1_STRING_get0_data(point), ASN1_STRING_get0_data(point) + ASN1_STRING_length(point));
    }
    ASN1_OCTET_STRING_free(point);
    X509_PUBKEY_free(spki);
    ERR_clear_error();
    return error;
}

DWORD ImportGostPublic(const BYTE* data, size_t size, PKeyPtr& out, ALG_ID& alg)
{
    const BYTE* end = data + size;
    BLOBHEADER header{};
    PubKeyParam param{};
    if (size < sizeof(header) + sizeof(param)) {
        return NTE_BAD_DATA;
    }
    std::memcpy(&header, data, sizeof(header));
    std::memcpy(&param, data + sizeof(header), sizeof(param));
    const int nid = KeyNidOf(header.aiKeyAlg);
    const BYTE* p = data + sizeof(header) + sizeof(param);
    const BYTE* paramsStart = p;
    size_t length = 0;
    if (nid == NID_undef || param.magic != kGostPublicMagic || (param.bitLen != 512 && param.bitLen != 1024) ||
        !ReadHeader(p, end, 0x30, length)) {
        return NTE_BAD_DATA;
    }
    p += length;
    const size_t paramsLength = static_cast<size_t>(p - paramsStart);
    if (static_cast<size_t>(end - p) != param.bitLen / 8) {
        return NTE_BAD_DATA;
    }
    ::capi::LoadGostEngine();
    // The SubjectPublicKeyInfo: the key's algorithm with these parameters, the point as an OCTET STRING.
    ASN1_STRING* params = ASN1_STRING_new();
    ASN1_OCTET_STRING* point = ASN1_OCTET_STRING_new();
    X509_PUBKEY* spki = X509_PUBKEY_new();
    unsigned char* encoded = nullptr;
    int encodedLength = 0;
    bool ok = params != nullptr && point != nullptr && spki != nullptr &&
              ASN1_STRING_set(params, paramsStart, static_cast<int>(paramsLength)) == 1 &&
              ASN1_OCTET_STRING_set(point, p, static_cast<int>(end - p)) == 1 &&
              (encodedLength = i2d_ASN1_OCTET_STRING(point, &encoded)) > 0;
    if (ok && X509_PUBKEY_set0_param(spki, OBJ_nid2obj(nid), V_ASN1_SEQUENCE, params, encoded, encodedLength) == 1) {
        params = nullptr; // owned by the structure now
        encoded = nullptr;
        // Decoded again so that the engine builds the key from it.
        unsigned char* der = nullptr;
        const int derLength = i2d_X509_PUBKEY(spki, &der);
        const unsigned char* q = der;
        if (derLength > 0) {
            out = Wrap(d2i_PUBKEY(nullptr, &q, derLength));
        }
        OPENSSL_free(der);
    }
    ASN1_STRING_free(params);
    OPENSSL_free(encoded);
    ASN1_OCTET_STRING_free(point);
    X509_PUBKEY_free(spki);
    ERR_clear_error();
    if (!out) {
        return NTE_BAD_PUBLIC_KEY;
    }
    alg = header.aiKeyAlg;
    return ERROR_SUCCESS;
}

DWORD MakeAgreement(Key& key, const PKeyPtr& own, const PKeyPtr& peer)
{
    if (!IsGostKey(own.get()) || EVP_PKEY_get_base_id(own.get()) != EVP_PKEY_get_base_id(peer.get())) {
        return NTE_BAD_PUBLIC_KEY;
    }
    key.priv = own;
    key.agreePeer = peer;
    key.alg = CALG_G28147;
    key.iv.resize(kUkm);
    if (RAND_bytes(key.iv.data(), static_cast<int>(kUkm)) != 1) {
        return NTE_FAIL;
    }
    return ERROR_SUCCESS;
}

DWORD WrapUnderAgreement(const Key& session, const Key& agreement, std::vector<BYTE>& out)
{
    if (session.alg != CALG_G28147 || session.secret.size() != kWrapped || agreement.iv.size() != kUkm) {
        return NTE_BAD_KEY;
    }
    // The engine's key transport from a static sender key: the recipient's public key in the
    // context, our own pair as its peer.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(agreement.agreePeer.get(), nullptr);
    std::vector<BYTE> transport(512);
    size_t length = transport.size();
    const bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
                    EVP_PKEY_derive_set_peer(ctx, agreement.priv.get()) == 1 &&
                    EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SET_IV, static_cast<int>(kUkm),
                                      const_cast<BYTE*>(agreement.iv.data())) > 0 &&
                    EVP_PKEY_encrypt(ctx, transport.data(), &length, session.secret.data(), session.secret.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    if (!ok) {
        return NTE_FAIL;
    }
    // SEQUENCE { SEQUENCE { OCTET STRING key, OCTET STRING mac }, [0] { OID paramSet, OCTET STRING ukm } }
    const BYTE* p = transport.data();
    const BYTE* end = p + length;
    size_t n = 0;
    size_t keyLength = 0;
    size_t macLength = 0;
    size_t oidLength = 0;
    size_t ukmLength = 0;
    if (!ReadHeader(p, end, 0x30, n) || !ReadHeader(p, end, 0x30, n) || !ReadHeader(p, end, 0x04, keyLength) ||
        keyLength != kWrapped) {
        return NTE_FAIL;
    }
    const BYTE* wrapped = p;
    p += keyLength;
    if (!ReadHeader(p, end, 0x04, macLength) || macLength != kMac) {
        return NTE_FAIL;
    }
    const BYTE* mac = p;
    p += macLength;
    if (!ReadHeader(p, end, 0xA0, n)) {
        return NTE_FAIL;
    }
    const BYTE* oid = p;
    if (!ReadHeader(p, end, 0x06, oidLength)) {
        return NTE_FAIL;
    }
    p += oidLength;
    const std::vector<BYTE> paramSet(oid, p);
    if (!ReadHeader(p, end, 0x04, ukmLength) || ukmLength != kUkm) {
        return NTE_FAIL;
    }
    AppendPod(out, BLOBHEADER{SIMPLEBLOB, kGostBlobVersion, 0, CALG_G28147});
    AppendPod(out, kGostSimpleMagic);
    AppendPod(out, CALG_G28147);
    out.insert(out.end(), p, p + kUkm);
    out.insert(out.end(), wrapped, wrapped + kWrapped);
    out.insert(out.end(), mac, mac + kMac);
    AppendDer(out, 0x30, paramSet);
    OPENSSL_cleanse(transport.data(), transport.size());
    return ERROR_SUCCESS;
}

DWORD UnwrapUnderAgreement(const BYTE* data, size_t size, const Key& agreement, Key& session)
{
    const size_t head = sizeof(BLOBHEADER) + sizeof(DWORD) + sizeof(ALG_ID);
    if (size < head + kUkm + kWrapped + kMac) {
        return NTE_BAD_DATA;
    }
    BLOBHEADER header{};
    DWORD magic = 0;
    ALG_ID wrapAlg = 0;
    std::memcpy(&header, data, sizeof(header));
    std::memcpy(&magic, data + sizeof(header), sizeof(magic));
    std::memcpy(&wrapAlg, data + sizeof(header) + sizeof(magic), sizeof(wrapAlg));
    if (header.aiKeyAlg != CALG_G28147 || magic != kGostSimpleMagic || wrapAlg != CALG_G28147) {
        return NTE_BAD_DATA;
    }
    const BYTE* ukm = data + head;
    const BYTE* wrapped = ukm + kUkm;
    const BYTE* mac = wrapped + kWrapped;
    const BYTE* p = mac + kMac;
    const BYTE* end = data + size;
    size_t n = 0;
    if (!ReadHeader(p, end, 0x30, n)) {
        return NTE_BAD_DATA;
    }
    const std::vector<BYTE> paramSet(p, p + n);
    // Back into the engine's key transport, without an ephemeral key: the sender's is our peer.
    std::vector<BYTE> inner;
    AppendDer(inner, 0x04, std::vector<BYTE>(wrapped, wrapped + kWrapped));
    AppendDer(inner, 0x04, std::vector<BYTE>(mac, mac + kMac));
    std::vector<BYTE> params = paramSet;
    AppendDer(params, 0x04, std::vector<BYTE>(ukm, ukm + kUkm));
    std::vector<BYTE> body;
    AppendDer(body, 0x30, inner);
    AppendDer(body, 0xA0, params);
    std::vector<BYTE> transport;
    AppendDer(transport, 0x30, body);

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(agreement.priv.get(), nullptr);
    std::vector<BYTE> secret(64);
    size_t length = secret.size();
    const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_derive_set_peer(ctx, agreement.agreePeer.get()) == 1 &&
                    EVP_PKEY_decrypt(ctx, secret.data(), &length, transport.data(), transport.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    if (!ok || length != kWrapped) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return NTE_BAD_DATA; // a wrong agreement or a damaged blob fails the wrap's MAC
    }
    session.alg = CALG_G28147;
    session.secret.assign(secret.begin(), secret.begin() + static_cast<long>(kWrapped));
    session.iv.assign(8, 0);
    OPENSSL_cleanse(secret.data(), secret.size());
    return ERROR_SUCCESS;
}

} // namespace velmora::capi::prov
