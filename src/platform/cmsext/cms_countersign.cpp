// Counter-signatures: encoding a SignerInfo, walking, verifying and adding counter-signers.
//
// OpenSSL 3.0 exports no ASN.1 item for CMS_SignerInfo. A SignerInfo is encoded by lending it to
// the signer list of an empty SignedData and cutting its TLV out of that encoding, and decoded by
// wrapping its DER in such a SignedData; OpenSSL's own templates do the work both ways.
#include "platform/cmsext/cmsext.h"
#include "platform/cmsext/cmsext_internal.h"
#include "platform/openssl/ossl_ptr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/objects.h>

using namespace velmora::cmsext;
using namespace velmora;

namespace {

using Bytes = std::vector<unsigned char>;

// A BER reader over bytes in memory.
class MemorySource {
public:
    explicit MemorySource(const Bytes& bytes)
        : m_bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))), m_src(m_bio.get()) {
        if (!m_bio) throw std::bad_alloc();
    }
    BerSource& Src() { return m_src; }

private:
    ossl::BioPtr m_bio;
    BerSource m_src;
};

// An empty SignedData (no content, no signers).
ossl::CmsPtr NewEmptySignedData() {
    ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_NOCERTS));
    if (!cms) throw CmsError(ERR_R_CMS_LIB, "cannot create signed data");
    return cms;
}

Bytes EncodeSignerInfo(CMS_SignerInfo* si) {
    ossl::CmsPtr holder = NewEmptySignedData();
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(holder.get());
    if (signers == nullptr || sk_CMS_SignerInfo_push(signers, si) <= 0)
        throw CmsError(ERR_R_CMS_LIB, "cannot hold the signer info");
    unsigned char* der = nullptr;
    int len = i2d_CMS_ContentInfo(holder.get(), &der);
    sk_CMS_SignerInfo_pop(signers);  // lent, not given: the holder must not free it
    ossl::OpensslBytesPtr owned(der);
    if (len <= 0) throw CmsError(ERR_R_CMS_LIB, "cannot encode the signer info");
    Bytes encoded(der, der + len);

    // SignedData: version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls,
    // signerInfos: the SignerInfo is the one element of the last SET.
    MemorySource mem(encoded);
    ContentInfoHead head(mem.Src(), NID_pkcs7_signed, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
    BerFrame signedData(mem.Src(), head.Content());
    BerHeader h;
    while (signedData.Next(h)) {
        if (!h.Is(0, V_ASN1_SET, true) || h.length == 0 || h.indefinite) {
            SkipBerContent(mem.Src(), h);
            continue;
        }
        std::uint64_t end = mem.Src().Position() + h.length;
        BerFrame set(mem.Src(), h);
        BerHeader first;
        if (!set.Next(first) || !first.Is(0, V_ASN1_SEQUENCE, true)) throw BerError("bad signerInfos");
        Bytes element = ReadBerElement(mem.Src(), first, encoded.size());
        if (mem.Src().Position() == end) return element;  // the signerInfos SET with one element
        SkipBerContent(mem.Src(), BerHeader{});  // unreachable in OpenSSL's encoding
    }
    throw CmsError(ERR_R_CMS_LIB, "encoded signer info not found");
}

// A SignedData holding the one SignerInfo given as DER, and that SignerInfo.
struct DecodedSigner {
    ossl::CmsPtr holder;
    CMS_SignerInfo* si = nullptr;
};

DecodedSigner DecodeSignerInfo(const unsigned char* der, std::size_t len) {
    static const unsigned char kSignedDataOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};
    static const unsigned char kEmptyHead[] = {0x02, 0x01, 0x01,  // version 1
                                               0x31, 0x00,        // digestAlgorithms
                                               0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
    Bytes fields(kEmptyHead, kEmptyHead + sizeof kEmptyHead);
    Bytes value(der, der + len);
    Bytes set = DerWrap(0x31, value);
    fields.insert(fields.end(), set.begin(), set.end());
    Bytes body(kSignedDataOid, kSignedDataOid + sizeof kSignedDataOid);
    Bytes content = DerWrap(0xa0, DerWrap(0x30, fields));
    body.insert(body.end(), content.begin(), content.end());
    Bytes wrapped = DerWrap(0x30, body);

    DecodedSigner out;
    const unsigned char* p = wrapped.data();
    out.holder.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(wrapped.size())));
    if (!out.holder || p != wrapped.data() + wrapped.size())
        throw CmsError(CMS_R_NO_SIGNERS, "a countersignature value is not a SignerInfo");
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(out.holder.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1)
        throw CmsError(CMS_R_NO_SIGNERS, "a countersignature value is not a SignerInfo");
    out.si = sk_CMS_SignerInfo_value(signers, 0);
    return out;
}

// The DER SET OF the signed attributes (what the signature covers); empty when there are none.
Bytes SignedAttributesDer(CMS_SignerInfo* si) {
    Bytes encoded = EncodeSignerInfo(si);
    MemorySource mem(encoded);
    BerHeader h;
    ReadBerHeader(mem.Src(), h);
    BerFrame fields(mem.Src(), h);
    while (fields.Next(h)) {
        if (h.Is(2, 0, true)) {
            Bytes attrs = ReadBerElement(mem.Src(), h, encoded.size());
            attrs[0] = 0x31;  // [0] IMPLICIT becomes the SET OF tag it stands for
            return attrs;
        }
        SkipBerContent(mem.Src(), h);
    }
    return {};
}

// A non-negative decimal index; anything else throws.
int ParseIndex(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') throw CmsError(CMS_R_NO_SIGNERS, "bad signer index");
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > 0x7fffffffL) throw CmsError(CMS_R_NO_SIGNERS, "bad signer index");
    return static_cast<int>(v);
}

Bytes Digest(const EVP_MD* md, const unsigned char* p, std::size_t n) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(p, n, out, &len, md, nullptr) <= 0) throw CmsError(ERR_R_EVP_LIB, "digest");
    return Bytes(out, out + len);
}

const ASN1_OCTET_STRING* SignatureOf(CMS_SignerInfo* si) {
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    if (sig == nullptr) throw CmsError(CMS_R_NO_SIGNERS, "signer info without signature");
    return sig;
}

// The counter-signer's certificate: set on it, else among certs, else among the message's.
ossl::X509Ptr FindCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* si, STACK_OF(X509)* certs) {
    X509* set = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &set, nullptr, nullptr);
    if (set != nullptr && X509_up_ref(set)) return ossl::X509Ptr(set);
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        X509* c = sk_X509_value(certs, i);
        if (CMS_SignerInfo_cert_cmp(si, c) == 0 && X509_up_ref(c)) return ossl::X509Ptr(c);
    }
    if (cms != nullptr) {
        ossl::X509StackPtr own(CMS_get1_certs(cms));
        for (int i = 0; own && i < sk_X509_num(own.get()); ++i) {
            X509* c = sk_X509_value(own.get(), i);
            if (CMS_SignerInfo_cert_cmp(si, c) == 0 && X509_up_ref(c)) return ossl::X509Ptr(c);
        }
    }
    return nullptr;
}

int VerifyCounterSigner(CMS_ContentInfo* cms, CMS_SignerInfo* parent, CMS_SignerInfo* counter, STACK_OF(X509)* certs,
                        X509_STORE* store, X509** signerCert) {
    ossl::X509Ptr cert = FindCertificate(cms, counter, certs);
    if (!cert) throw CmsError(CMS_R_SIGNER_CERTIFICATE_NOT_FOUND, "counter-signer certificate not found");
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key == nullptr) throw CmsError(CMS_R_SIGNER_CERTIFICATE_NOT_FOUND, "counter-signer certificate without key");

    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(counter, nullptr, nullptr, &digestAlg, nullptr);
    const EVP_MD* md = digestAlg ? EVP_get_digestbyobj(digestAlg->algorithm) : nullptr;
    if (md == nullptr) throw CmsError(CMS_R_UNKNOWN_DIGEST_ALGORITHM, "counter-signer digest algorithm");

    const ASN1_OCTET_STRING* parentSig = SignatureOf(parent);
    const ASN1_OCTET_STRING* sig = SignatureOf(counter);
    Bytes tbs;
    if (CMS_signed_get_attr_count(counter) > 0) {
        ASN1_OCTET_STRING* messageDigest = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
            counter, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        if (messageDigest == nullptr) {
            ERR_raise(ERR_LIB_CMS, CMS_R_NO_MSGSIGDIGEST);
            return 0;
        }
        Bytes expected = Digest(md, ASN1_STRING_get0_data(parentSig), static_cast<std::size_t>(ASN1_STRING_length(parentSig)));
        if (static_cast<std::size_t>(ASN1_STRING_length(messageDigest)) != expected.size() ||
            std::memcmp(ASN1_STRING_get0_data(messageDigest), expected.data(), expected.size()) != 0) {
            ERR_raise(ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
            return 0;
        }
        tbs = SignedAttributesDer(counter);
    } else {
        // Without signed attributes the signature covers the parent's signature octets.
        const unsigned char* p = ASN1_STRING_get0_data(parentSig);
        tbs.assign(p, p + ASN1_STRING_length(parentSig));
    }

    ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) <= 0)
        throw CmsError(ERR_R_EVP_LIB, "cannot start verification");
    int ok = EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(sig), static_cast<std::size_t>(ASN1_STRING_length(sig)),
                              tbs.data(), tbs.size());
    if (ok != 1) {
        ERR_raise(ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
        return 0;
    }

    if (store != nullptr) {
        ossl::X509StackPtr untrusted(sk_X509_new_null());
        if (!untrusted) throw std::bad_alloc();
        for (int i = 0; certs && i < sk_X509_num(certs); ++i)
            if (!X509_add_cert(untrusted.get(), sk_X509_value(certs, i), X509_ADD_FLAG_UP_REF)) throw std::bad_alloc();
        if (cms != nullptr) {
            ossl::X509StackPtr own(CMS_get1_certs(cms));
            for (int i = 0; own && i < sk_X509_num(own.get()); ++i)
                if (!X509_add_cert(untrusted.get(), sk_X509_value(own.get(), i), X509_ADD_FLAG_UP_REF))
                    throw std::bad_alloc();
        }
        ossl::X509StoreCtxPtr sctx(X509_STORE_CTX_new());
        if (!sctx || !X509_STORE_CTX_init(sctx.get(), store, cert.get(), untrusted.get()))
            throw CmsError(ERR_R_X509_LIB, "cannot start chain verification");
        X509_STORE_CTX_set_default(sctx.get(), "smime_sign");
        if (X509_verify_cert(sctx.get()) <= 0) {
            ERR_raise_data(ERR_LIB_CMS, CMS_R_CERTIFICATE_VERIFY_ERROR, "%s",
                           X509_verify_cert_error_string(X509_STORE_CTX_get_error(sctx.get())));
            return 0;
        }
    }
    if (signerCert != nullptr) *signerCert = cert.release();
    return 1;
}

} // namespace

namespace {

// Hands bytes out in the manner of an i2d function.
int HandOut(const Bytes& der, unsigned char** out) {
    if (der.size() > 0x7fffffff) throw CmsError(ERR_R_CMS_LIB, "signer info too large");
    int len = static_cast<int>(der.size());
    if (out == nullptr) return len;
    if (*out == nullptr) {
        *out = static_cast<unsigned char*>(OPENSSL_malloc(der.size() ? der.size() : 1));
        if (*out == nullptr) throw std::bad_alloc();
        std::memcpy(*out, der.data(), der.size());
    } else {
        std::memcpy(*out, der.data(), der.size());
        *out += len;
    }
    return len;
}

}  // namespace

int i2d_CMS_SignerInfoSignedAttrsEx(CMS_SignerInfo* si, unsigned char** out) {
    if (si == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    try {
        Bytes der = SignedAttributesDer(si);
        if (der.empty()) throw CmsError(CMS_R_NO_SIGNERS, "signer info without signed attributes");
        return HandOut(der, out);
    } catch (...) {
        RaiseCurrentException();
        return 0;
    }
}

int i2d_CMS_SignerInfoEx(CMS_SignerInfo* si, unsigned char** out) {
    if (si == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    try {
        return HandOut(EncodeSignerInfo(si), out);
    } catch (...) {
        RaiseCurrentException();
        return 0;
    }
}

int CMS_enumCounterSignersEx(CMS_SignerInfo* si, const char* path, int /*flags*/, CMS_CounterSignerCb cb,
                             void* context) {
    if (si == nullptr || cb == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    try {
        int wanted = path ? ParseIndex(path) : -1;
        int index = 0;
        int calls = 0;
        for (int pos = CMS_unsigned_get_attr_by_NID(si, NID_pkcs9_countersignature, -1); pos >= 0;
             pos = CMS_unsigned_get_attr_by_NID(si, NID_pkcs9_countersignature, pos)) {
            X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, pos);
            for (int v = 0; attr && v < X509_ATTRIBUTE_count(attr); ++v, ++index) {
                if (wanted >= 0 && index != wanted) continue;
                ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, v);
                if (value == nullptr || value->type != V_ASN1_SEQUENCE)
                    throw CmsError(CMS_R_NO_SIGNERS, "a countersignature value is not a SignerInfo");
                DecodedSigner counter = DecodeSignerInfo(value->value.sequence->data,
                                                         static_cast<std::size_t>(value->value.sequence->length));
                std::string text = std::to_string(index);
                CMS_CounterSignerCbRecord record{nullptr, context, index};
                ++calls;
                if (cb(text.c_str(), si, counter.si, &record) < 0) {
                    ERR_raise_data(ERR_LIB_CMS, ERR_R_OPERATION_FAIL, "counter-signer %d", index);
                    return -1;
                }
                if (wanted >= 0) return calls;
            }
        }
        if (wanted >= 0) {
            ERR_raise_data(ERR_LIB_CMS, CMS_R_NO_SIGNERS, "no counter-signer %d", wanted);
            return -1;
        }
        return calls;
    } catch (...) {
        RaiseCurrentException();
        return -1;
    }
}

int CMS_verifyCounterSignerEx(CMS_ContentInfo* cms, CMS_SignerInfo* parent, CMS_SignerInfo* counterSigner,
                              STACK_OF(X509)* certs, X509_STORE* store, X509** signerCert, unsigned int /*flags*/) {
    if (signerCert) *signerCert = nullptr;
    if (parent == nullptr || counterSigner == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    try {
        return VerifyCounterSigner(cms, parent, counterSigner, certs, store, signerCert);
    } catch (...) {
        RaiseCurrentException();
        return -1;
    }
}

int CMS_add1_signerEx(CMS_ContentInfo* cms, const char* signerIndex, X509* cert, EVP_PKEY* key, const EVP_MD* md,
                      unsigned int flags, CMS_CounterSignerCb cb, void* context) {
    if (cms == nullptr || cert == nullptr || key == nullptr) {
        ERR_raise(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    try {
        int index = ParseIndex(signerIndex);
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
        CMS_SignerInfo* parent = signers ? sk_CMS_SignerInfo_value(signers, index) : nullptr;
        if (parent == nullptr) throw CmsError(CMS_R_NO_SIGNERS, "no signer with that index");
        if (md == nullptr) {
            int nid = 0;
            if (EVP_PKEY_get_default_digest_nid(key, &nid) <= 0 || (md = EVP_get_digestbynid(nid)) == nullptr)
                throw CmsError(CMS_R_NO_DEFAULT_DIGEST, "no digest for the key");
        }

        // The new SignerInfo is made in a SignedData of its own, unsigned and without attributes.
        ossl::CmsPtr holder = NewEmptySignedData();
        CMS_SignerInfo* si = CMS_add1_signer(holder.get(), cert, key, md,
                                             CMS_PARTIAL | CMS_NOATTR | CMS_NOCERTS | (flags & CMS_USE_KEYID));
        if (si == nullptr) throw CmsError(ERR_R_CMS_LIB, "cannot add the counter-signer");

        const ASN1_OCTET_STRING* parentSig = SignatureOf(parent);
        Bytes digest = Digest(md, ASN1_STRING_get0_data(parentSig), static_cast<std::size_t>(ASN1_STRING_length(parentSig)));
        if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                        static_cast<int>(digest.size())) <= 0)
            throw CmsError(ERR_R_CMS_LIB, "messageDigest");

        CMS_CounterSignerCbRecord record{cms, context, index};
        if (cb && cb(signerIndex, parent, si, &record) < 0) throw CmsError(ERR_R_OPERATION_FAIL, "before signing");

        if (CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1) < 0) {
            ossl::Asn1TimePtr now(X509_gmtime_adj(nullptr, 0));
            if (!now || CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, now->type, now.get(), -1) <= 0)
                throw CmsError(ERR_R_CMS_LIB, "signingTime");
        }

        Bytes tbs = SignedAttributesDer(si);
        ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
        std::size_t sigLen = 0;
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) <= 0 ||
            EVP_DigestSign(ctx.get(), nullptr, &sigLen, tbs.data(), tbs.size()) <= 0)
            throw CmsError(CMS_R_SIGNFINAL_ERROR, "cannot start signing");
        ossl::OpensslBytesPtr sig(static_cast<unsigned char*>(OPENSSL_malloc(sigLen)));
        if (!sig) throw std::bad_alloc();
        if (EVP_DigestSign(ctx.get(), sig.get(), &sigLen, tbs.data(), tbs.size()) <= 0)
            throw CmsError(CMS_R_SIGNFINAL_ERROR, "signing failed");
        ASN1_STRING_set0(CMS_SignerInfo_get0_signature(si), sig.release(), static_cast<int>(sigLen));

        if (cb && cb(signerIndex, parent, si, &record) < 0) throw CmsError(ERR_R_OPERATION_FAIL, "after signing");

        Bytes der = EncodeSignerInfo(si);
        if (CMS_unsigned_add1_attr_by_NID(parent, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, der.data(),
                                          static_cast<int>(der.size())) <= 0)
            throw CmsError(ERR_R_CMS_LIB, "cannot add the countersignature");
        if (!(flags & CMS_NOCERTS)) {
            ossl::X509StackPtr present(CMS_get1_certs(cms));
            bool found = false;
            for (int i = 0; present && i < sk_X509_num(present.get()); ++i)
                found = found || X509_cmp(sk_X509_value(present.get(), i), cert) == 0;
            if (!found && !CMS_add1_cert(cms, cert)) throw CmsError(ERR_R_CMS_LIB, "cannot add the certificate");
        }
        return 1;
    } catch (...) {
        RaiseCurrentException();
        return 0;
    }
}
