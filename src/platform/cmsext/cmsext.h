// The CMS extension calls: what OpenSSL 3.0's CMS layer lacks and the suite's signed and
// enveloped data need, written over OpenSSL's public API. Every call reports failure like an
// OpenSSL call (its result, with the reason on the thread's OpenSSL error queue); no exception
// leaves them.
//
// Counter-signatures (RFC 5652, 11.4) are SignerInfo values of the unsigned attribute
// countersignature (1.2.840.113549.1.9.6) of the signer they sign: their messageDigest is the
// digest of that signer's signature octets and they carry no contentType.
//
// The streaming calls read their input once, front to back, with bounded memory: the
// encapsulated or encrypted content passes through in chunks, only the rest of the structure
// is held.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// What the counter-signer callbacks receive besides the signers: the message (null when there is
// none), the caller's context pointer, and the counter-signer's index.
struct CMS_CounterSignerCbRecord {
    CMS_ContentInfo* cms;
    void* context;
    int index;
};

// path: the counter-signer's index as decimal text; parent: the signer it counter-signs;
// counterSigner: the counter-signer. Returns 0 to go on, -1 to stop with a failure.
using CMS_CounterSignerCb = int (*)(const char* path, CMS_SignerInfo* parent, CMS_SignerInfo* counterSigner,
                                    CMS_CounterSignerCbRecord* record);

// The DER of one SignerInfo, in the manner of an i2d function: with out null the length; with
// *out null a buffer allocated with OPENSSL_malloc; else written at *out, which moves past it.
// 0 on failure.
int i2d_CMS_SignerInfoEx(CMS_SignerInfo* si, unsigned char** out);

// The DER SET OF the signed attributes of si (what its signature covers), in the manner of an i2d
// function; 0 when si has no signed attributes or on failure.
int i2d_CMS_SignerInfoSignedAttrsEx(CMS_SignerInfo* si, unsigned char** out);

// Calls back for the counter-signers of si, in the order of their attribute values: all of them
// when path is null, else the one whose index the decimal text names. flags: reserved (0).
// Returns the number of callbacks made; negative on failure, a callback's -1 included, and when
// path names no counter-signer.
int CMS_enumCounterSignersEx(CMS_SignerInfo* si, const char* path, int flags, CMS_CounterSignerCb cb,
                             void* context);

// Checks the counter-signature counterSigner of the signer parent: messageDigest against the
// digest of parent's signature octets, and the signature over the DER of the signed attributes.
// The counter-signer's certificate is the one set on it, else found among certs, else among the
// message's certificates (cms may be null). With a store the certificate's chain is verified as
// well (certs and the message's certificates serve as untrusted intermediates). signerCert, when
// not null, receives the certificate used (a new reference). flags: reserved (0).
// Returns 1 when valid, 0 when not, -1 on other failures.
int CMS_verifyCounterSignerEx(CMS_ContentInfo* cms, CMS_SignerInfo* parent, CMS_SignerInfo* counterSigner,
                              STACK_OF(X509)* certs, X509_STORE* store, X509** signerCert, unsigned int flags);

// Counter-signs the signer of cms whose index the decimal text names, with cert and key and the
// digest md (null: the key's default). Signed attributes: messageDigest and signingTime, no
// contentType. cb (may be null) is called with the new signer info before signing (to add
// attributes) and after it; the new value is then added to the signer's unsigned attributes.
// Unless flags hold CMS_NOCERTS the certificate is added to the message; CMS_USE_KEYID
// identifies the counter-signer by subject key identifier. Returns 1, or 0 on failure.
int CMS_add1_signerEx(CMS_ContentInfo* cms, const char* signerIndex, X509* cert, EVP_PKEY* key, const EVP_MD* md,
                      unsigned int flags, CMS_CounterSignerCb cb, void* context);

// Reads a SignedData ContentInfo from in, copying the encapsulated content to out (may be null)
// as it goes. Returns a BIO (owned by the caller, freed with BIO_free_all) from which
// d2i_CMS_bio reads the message without its content (a detached signature). When content is not
// null it receives a chain of digest BIOs (owned by the caller), one per digest algorithm of the
// message that OpenSSL knows, which have digested the content, ready for
// CMS_SignerInfo_verify_content. A PKCS #7 content other than an OCTET STRING is digested and
// copied as its contents octets. The input and output BIOs are not linked into the chains.
// Null on failure.
BIO* d2i_CMS_streamInitEx(BIO* in, BIO* out, BIO** content);

// Reads from in the EnvelopedData ContentInfo up to its encrypted content, and returns a memory
// BIO holding it without that content (for d2i_CMS_bio); in is left at the encrypted content.
// Null on failure.
BIO* BIO_new_cms_env_hdr(BIO* in);

// A BIO that reads from in (left by BIO_new_cms_env_hdr) the encrypted content octets in order,
// whether primitive or in constructed segments, and then reports the end: the detached content
// for CMS_decrypt. It does not own in. Null on failure; a malformed input fails its reads.
BIO* BIO_new_cms_env_cont(BIO* in);
