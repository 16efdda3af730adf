// GOST R 34.11-2012 digests and GOST R 34.10-2012 signatures as xmlsec transforms, over the gost
// engine. The only file of the XML signatures that calls the ENGINE interface.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "core/crypto/tavi_XMLSecGost.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/capi/cert_pubkey.h"

#include <cstring>
#include <mutex>

#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/xmlsec.h>

#include <climits>
#include <openssl/crypto.h>
#include <openssl/err.h>

TAVI_SOURCE_FILE("src/crypto/tavi_XMLSecGost")

namespace Tavi::Crypto::XMLSecGost {

namespace {

void LogWarn(const wchar_t* text)
{
    LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, text);
}

bool IsGostKey(const EVP_PKEY* key)
{
    if (!key)
        return false;
    const int id = EVP_PKEY_get_base_id(key);
    return id == NID_id_GostR3410_2012_256 || id == NID_id_GostR3410_2012_512;
}

// ---- Key data: one EVP_PKEY --------------------------------------------------------------------

struct KeyValue {
    EVP_PKEY* key;
    int hasPrivate;
};

KeyValue* ValueOf(xmlSecKeyDataPtr data)
{
    return reinterpret_cast<KeyValue*>(reinterpret_cast<xmlSecByte*>(data) + sizeof(xmlSecKeyData));
}

int KeyInitialize(xmlSecKeyDataPtr data)
{
    std::memset(ValueOf(data), 0, sizeof(KeyValue));
    return 0;
}

void KeyFinalize(xmlSecKeyDataPtr data)
{
    KeyValue* value = ValueOf(data);
    EVP_PKEY_free(value->key);
    std::memset(value, 0, sizeof(KeyValue));
}

int KeyDuplicate(xmlSecKeyDataPtr dst, xmlSecKeyDataPtr src)
{
    KeyValue* from = ValueOf(src);
    KeyValue* to = ValueOf(dst);
    if (from->key && !EVP_PKEY_up_ref(from->key))
        return -1;
    EVP_PKEY_free(to->key);
    *to = *from;
    return 0;
}

xmlSecKeyDataType KeyGetType(xmlSecKeyDataPtr data)
{
    const KeyValue* value = ValueOf(data);
    if (!value->key)
        return xmlSecKeyDataTypeUnknown;
    return value->hasPrivate ? (xmlSecKeyDataTypePrivate | xmlSecKeyDataTypePublic) : xmlSecKeyDataTypePublic;
}

xmlSecSize KeyGetSize(xmlSecKeyDataPtr data)
{
    const KeyValue* value = ValueOf(data);
    return value->key ? static_cast<xmlSecSize>(EVP_PKEY_get_bits(value->key)) : 0;
}

const struct _xmlSecKeyDataKlass g_keyKlass = {
    sizeof(xmlSecKeyDataKlass),
    sizeof(xmlSecKeyData) + sizeof(KeyValue),
    BAD_CAST "velmoraGostR34102012",
    xmlSecKeyDataUsageUnknown, // never read from or written to KeyInfo
    BAD_CAST "urn:velmora:keydata:gostr34102012",
    nullptr,
    nullptr,
    KeyInitialize,
    KeyDuplicate,
    KeyFinalize,
    nullptr,
    KeyGetType,
    KeyGetSize,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

xmlSecKeyPtr KeyAdoptingPkey(EVP_PKEY* key, bool hasPrivate)
{
    xmlSecKeyDataPtr data = xmlSecKeyDataCreate(&g_keyKlass);
    if (!data) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    ValueOf(data)->key = key; // the key data owns the EVP_PKEY from here
    ValueOf(data)->hasPrivate = hasPrivate ? 1 : 0;
    xmlSecKeyPtr result = xmlSecKeyCreate();
    if (!result) {
        xmlSecKeyDataDestroy(data);
        return nullptr;
    }
    if (xmlSecKeySetValue(result, data) < 0) { // adopts the data on success only
        xmlSecKeyDataDestroy(data);
        xmlSecKeyDestroy(result);
        return nullptr;
    }
    return result;
}

// ---- Transforms ------------------------------------------------------------------------------------

struct TransformState {
    EVP_MD_CTX* digest;
    EVP_PKEY* key;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int valueSize;
};

TransformState* StateOf(xmlSecTransformPtr transform)
{
    return reinterpret_cast<TransformState*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

constexpr xmlSecSize kTransformSize = sizeof(xmlSecTransform) + sizeof(TransformState);

extern const struct _xmlSecTransformKlass g_digest256;
extern const struct _xmlSecTransformKlass g_digest512;
extern const struct _xmlSecTransformKlass g_signature256;
extern const struct _xmlSecTransformKlass g_signature512;

const char* DigestName(xmlSecTransformPtr transform)
{
    return (transform->id == &g_digest512 || transform->id == &g_signature512) ? "md_gost12_512" : "md_gost12_256";
}

bool IsSignature(xmlSecTransformPtr transform)
{
    return transform->id == &g_signature256 || transform->id == &g_signature512;
}

int TransformInitialize(xmlSecTransformPtr transform)
{
    std::memset(StateOf(transform), 0, sizeof(TransformState));
    return 0;
}

void TransformFinalize(xmlSecTransformPtr transform)
{
    TransformState* state = StateOf(transform);
    EVP_MD_CTX_free(state->digest);
    EVP_PKEY_free(state->key);
    OPENSSL_cleanse(state, sizeof(TransformState));
}

int SetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq)
{
    keyReq->keyId = &g_keyKlass;
    if (transform->operation == xmlSecTransformOperationSign) {
        keyReq->keyType = xmlSecKeyDataTypePrivate;
        keyReq->keyUsage = xmlSecKeyUsageSign;
    } else {
        keyReq->keyType = xmlSecKeyDataTypePublic;
        keyReq->keyUsage = xmlSecKeyUsageVerify;
    }
    return 0;
}

int SetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key)
{
    xmlSecKeyDataPtr data = xmlSecKeyGetValue(key);
    if (!data || !xmlSecKeyDataCheckId(data, &g_keyKlass))
        return -1;
    EVP_PKEY* pkey = ValueOf(data)->key;
    const bool is512 = transform->id == &g_signature512;
    if (!IsGostKey(pkey) || (EVP_PKEY_get_base_id(pkey) == NID_id_GostR3410_2012_512) != is512)
        return -1;
    if (!EVP_PKEY_up_ref(pkey))
        return -1;
    TransformState* state = StateOf(transform);
    EVP_PKEY_free(state->key);
    state->key = pkey; // the transform's own reference
    return 0;
}

int Execute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr)
{
    TransformState* state = StateOf(transform);
    xmlSecBufferPtr in = &transform->inBuf;
    xmlSecBufferPtr out = &transform->outBuf;

    if (transform->status == xmlSecTransformStatusNone) {
        const EVP_MD* md = EVP_get_digestbyname(DigestName(transform));
        state->digest = EVP_MD_CTX_new();
        if (!md || !state->digest || EVP_DigestInit_ex(state->digest, md, nullptr) != 1)
            return -1;
        transform->status = xmlSecTransformStatusWorking;
    }
    if (transform->status == xmlSecTransformStatusWorking) {
        const xmlSecSize inSize = xmlSecBufferGetSize(in);
        if (inSize > 0) {
            if (EVP_DigestUpdate(state->digest, xmlSecBufferGetData(in), inSize) != 1)
                return -1;
            if (xmlSecBufferRemoveHead(in, inSize) < 0)
                return -1;
        }
        if (last) {
            if (EVP_DigestFinal_ex(state->digest, state->value, &state->valueSize) != 1)
                return -1;
            if (transform->operation == xmlSecTransformOperationSign) {
                if (!IsSignature(transform)) {
                    if (xmlSecBufferAppend(out, state->value, state->valueSize) < 0)
                        return -1;
                } else {
                    if (!state->key)
                        return -1;
                    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(state->key, nullptr);
                    size_t size = 0;
                    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 &&
                              EVP_PKEY_sign(ctx, nullptr, &size, state->value, state->valueSize) == 1;
                    if (ok) {
                        ok = xmlSecBufferSetMaxSize(out, static_cast<xmlSecSize>(size)) >= 0 &&
                             EVP_PKEY_sign(ctx, xmlSecBufferGetData(out), &size, state->value, state->valueSize) == 1 &&
                             xmlSecBufferSetSize(out, static_cast<xmlSecSize>(size)) >= 0;
                    }
                    EVP_PKEY_CTX_free(ctx);
                    if (!ok)
                        return -1;
                }
            }
            transform->status = xmlSecTransformStatusFinished;
        }
        return 0;
    }
    if (transform->status == xmlSecTransformStatusFinished)
        return xmlSecBufferGetSize(in) == 0 ? 0 : -1;
    return -1;
}

// Compares a DigestValue, or checks a SignatureValue against the digest of SignedInfo. A value
// that does not match sets the failed status (no error: the signature is simply not valid).
int Verify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize, xmlSecTransformCtxPtr)
{
    if (transform->operation != xmlSecTransformOperationVerify || transform->status != xmlSecTransformStatusFinished)
        return -1;
    TransformState* state = StateOf(transform);
    bool match = false;
    if (!IsSignature(transform)) {
        match = dataSize == state->valueSize && CRYPTO_memcmp(data, state->value, dataSize) == 0;
    } else {
        if (!state->key)
            return -1;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(state->key, nullptr);
        match = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
                EVP_PKEY_verify(ctx, data, dataSize, state->value, state->valueSize) == 1;
        EVP_PKEY_CTX_free(ctx);
        ERR_clear_error(); // a mismatch is a result, not an error to report later
    }
    transform->status = match ? xmlSecTransformStatusOk : xmlSecTransformStatusFail;
    return 0;
}

struct _xmlSecTransformKlass MakeKlass(const char* name, const char* href, bool signature)
{
    struct _xmlSecTransformKlass klass {};
    klass.klassSize = sizeof(xmlSecTransformKlass);
    klass.objSize = kTransformSize;
    klass.name = BAD_CAST name;
    klass.href = BAD_CAST href;
    klass.usage = signature ? xmlSecTransformUsageSignatureMethod : xmlSecTransformUsageDigestMethod;
    klass.initialize = TransformInitialize;
    klass.finalize = TransformFinalize;
    if (signature) {
        klass.setKeyReq = SetKeyReq;
        klass.setKey = SetKey;
    }
    klass.verify = Verify;
    klass.getDataType = xmlSecTransformDefaultGetDataType;
    klass.pushBin = xmlSecTransformDefaultPushBin;
    klass.popBin = xmlSecTransformDefaultPopBin;
    klass.execute = Execute;
    return klass;
}

const struct _xmlSecTransformKlass g_digest256 = MakeKlass("gostr34112012-256", kDigest256Href, false);
const struct _xmlSecTransformKlass g_digest512 = MakeKlass("gostr34112012-512", kDigest512Href, false);
const struct _xmlSecTransformKlass g_signature256 =
    MakeKlass("gostr34102012-gostr34112012-256", kSignature256Href, true);
const struct _xmlSecTransformKlass g_signature512 =
    MakeKlass("gostr34102012-gostr34112012-512", kSignature512Href, true);

EVP_PKEY* PublicKeyOf(const unsigned char* der, std::size_t size)
{
    if (!der || size == 0 || size > static_cast<std::size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = der;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (!cert)
        return nullptr;
    EVP_PKEY* key = X509_get_pubkey(cert); // a new reference
    X509_free(cert);
    return key;
}

} // namespace

bool LoadGostEngine()
{
    static const bool loaded = [] {
        const bool ok = capi::LoadGostEngine();
        if (!ok)
            LogWarn(L"The gost engine is not available: GOST XML signatures cannot be checked");
        return ok;
    }();
    return loaded;
}

bool Register()
{
    LoadGostEngine();
    return xmlSecKeyDataIdsRegister(&g_keyKlass) >= 0 && xmlSecTransformIdsRegister(&g_digest256) >= 0 &&
           xmlSecTransformIdsRegister(&g_digest512) >= 0 && xmlSecTransformIdsRegister(&g_signature256) >= 0 &&
           xmlSecTransformIdsRegister(&g_signature512) >= 0;
}

xmlSecKeyDataId KeyDataId()
{
    return &g_keyKlass;
}
xmlSecTransformId Digest256Id()
{
    return &g_digest256;
}
xmlSecTransformId Digest512Id()
{
    return &g_digest512;
}
xmlSecTransformId Signature256Id()
{
    return &g_signature256;
}
xmlSecTransformId Signature512Id()
{
    return &g_signature512;
}

bool IsGostCertificate(const unsigned char* der, std::size_t size)
{
    LoadGostEngine();
    EVP_PKEY* key = PublicKeyOf(der, size);
    const bool gost = IsGostKey(key);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return gost;
}

xmlSecKeyPtr KeyFromCertificate(const unsigned char* der, std::size_t size)
{
    LoadGostEngine();
    EVP_PKEY* key = PublicKeyOf(der, size);
    if (!IsGostKey(key)) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return KeyAdoptingPkey(key, false);
}

xmlSecKeyPtr KeyFromPrivateKey(EVP_PKEY* key)
{
    if (!IsGostKey(key) || !EVP_PKEY_up_ref(key))
        return nullptr;
    return KeyAdoptingPkey(key, true);
}

} // namespace Tavi::Crypto::XMLSecGost
