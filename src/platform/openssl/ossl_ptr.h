// Owning pointers for OpenSSL objects: std::unique_ptr with the object's free function as the
// deleter, so that every early return and exception releases what was made.
#pragma once

#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace velmora::ossl {

template <typename T, void (*Free)(T*)>
struct FreeWith {
    void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

// BIO_free returns int; BIO_free_all releases a whole chain.
inline void BioFreeOne(BIO* b) { BIO_free(b); }
inline void OpensslFree(unsigned char* p) { OPENSSL_free(p); }
inline void X509StackFree(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }
inline void X509AlgorsFree(STACK_OF(X509_ALGOR)* s) { sk_X509_ALGOR_pop_free(s, X509_ALGOR_free); }

using BioPtr = Owned<BIO, BioFreeOne>;
using BioChainPtr = Owned<BIO, BIO_free_all>;
using X509Ptr = Owned<X509, X509_free>;
using X509CrlPtr = Owned<X509_CRL, X509_CRL_free>;
using X509ReqPtr = Owned<X509_REQ, X509_REQ_free>;
using X509NamePtr = Owned<X509_NAME, X509_NAME_free>;
using X509StackPtr = Owned<STACK_OF(X509), X509StackFree>;
using X509AlgorsPtr = Owned<STACK_OF(X509_ALGOR), X509AlgorsFree>;
using X509StorePtr = Owned<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using Asn1ObjectPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1StringPtr = Owned<ASN1_STRING, ASN1_STRING_free>;
using Asn1TypePtr = Owned<ASN1_TYPE, ASN1_TYPE_free>;
using Asn1TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using Asn1IntegerPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using BignumPtr = Owned<BIGNUM, BN_free>;
using OpensslBytesPtr = Owned<unsigned char, OpensslFree>;

} // namespace velmora::ossl
